// Windows of the framework in a real WebKitGTK web view under Xvfb: creation before set-up, show
// and hide, close requests, events into pages, the navigation guard, menus, the tray, tooltips
// and the pixels on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_core.hpp"
#include "harness.hpp"
#include "shell-fw/web_painting.hpp"
#include "x11_root.hpp"

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;
using test::script;
using test::wait_until;

template <class T>
T value_or(const Result<T, WindowError>& result, T fallback) {
    return result ? *result : fallback;
}

// Whether the test page's blue background covers most of the picture: the page is drawn.
bool page_drawn(const test::Image& image) {
    std::size_t blue = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        if (image.rgba[i] == 0x1d && image.rgba[i + 1] == 0x4e && image.rgba[i + 2] == 0xd8) ++blue;
    }
    return blue * 2 > image.rgba.size() / 4;
}

TEST(Window, DeclaredWindowExistsHiddenWhenSetupRunsAndIsShownAfter) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    bool existed = false;
    bool visible_during_setup = true;
    Builder builder;
    builder.setup([&](const AppHandle& app) -> Result<void, SetupError> {
        auto main = app.get_window("main");
        existed = main.has_value();
        if (main) {
            visible_during_setup = value_or(main->is_visible(), true);
            test::keep_first_shown_frame(*main);
            test::make_view_accessible(*main);
            main->show();
        }
        return {};
    });
    App app = builder.build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        // No window manager runs: the outer size is the inner size of the settings.
        EXPECT_TRUE(wait_until([&] {
            return value_or(main->outer_size(), PhysicalSize{}) == PhysicalSize{560, 720};
        }));
        // Asked to show while its page was loading, it showed once the page had painted: its
        // first frame on the screen is the page, not a blank window; hidden and shown again, it
        // shows at once.
        ASSERT_TRUE(test::wait_for_page(*main));
        ASSERT_TRUE(wait_until([&] { return test::first_shown_frame(*main).has_value(); }));
        EXPECT_TRUE(page_drawn(*test::first_shown_frame(*main)));
        // A reader that looked at the page before finds it in the window.
        EXPECT_TRUE(test::view_accessible_in_window(*main));
        EXPECT_EQ(script(*main, "return document.visibilityState;"), R"("visible")");
        main->hide();
        ASSERT_TRUE(wait_until([&] { return !value_or(main->is_visible(), true); }));
        main->show();
        EXPECT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 0);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(visible_during_setup);
}

// The CPU time, in clock ticks, a process has used so far.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.empty()) return 0;
    // After the name in parentheses: state, then the 11th and 12th fields are the user and system
    // times in clock ticks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::stol(field);
    }
    return ticks;
}

// The web process of this program that a page's script holds: the one that gains the most CPU time
// over a short look, twice in a row, and has run for a good part of a second. Time used before
// does not pick it alone: on a loaded machine another page's process may well have used more
// while loading, and be idle now. Nor does a gain alone: a process still starting gains too, and
// one ended before its launcher has heard from it takes the whole program down.
std::optional<pid_t> busy_web_process() {
    const auto busiest = [] {
        std::map<pid_t, long> before;
        for (const pid_t pid : test::web_processes()) before[pid] = cpu_ticks(pid);
        std::this_thread::sleep_for(300ms);
        std::optional<pid_t> top;
        long most = 0;
        for (const auto& [pid, ticks] : before) {
            const long now = cpu_ticks(pid);
            const long gained = now - ticks;
            if (gained > most && now > sysconf(_SC_CLK_TCK) / 2) {
                most = gained;
                top = pid;
            }
        }
        return top;
    };
    const auto first = busiest();
    if (first && busiest() == first) return first;
    return std::nullopt;
}

// A page that never paints its first frame, because it never finishes loading or because its web
// process ended, still lets its window show: after the wait the app allows it, or at once when the
// process ended.
TEST(Window, AWindowWhosePageNeverPaintsStillShows) {
    const struct {
        const char* name;
        std::chrono::milliseconds wait;
        bool process_ends;
    } cases[] = {
        {"the wait runs out", 300ms, false},
        {"the web process ends", std::chrono::hours(1), true},
    };
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    for (const auto& c : cases) {
        AppContext context = test::test_context();
        context.first_frame_wait = c.wait;
        App app = Builder().build(std::move(context));
        auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
            auto main = handle.get_window("main");
            ASSERT_TRUE(main);
            ASSERT_TRUE(test::wait_for_page(*main));
            WindowSettings settings;
            settings.label = "stalled";
            settings.page = "stalled.html";
            settings.visible = false;
            auto stalled = handle.create_window(settings);
            ASSERT_TRUE(stalled) << c.name;
            test::keep_first_shown_frame(*stalled);
            stalled->show();
            if (c.process_ends) {
                // Its process runs the page's script, which holds it.
                std::optional<pid_t> held;
                ASSERT_TRUE(wait_until([&] { return (held = busy_web_process()).has_value(); }))
                    << c.name;
                ::kill(*held, SIGKILL);
            }
            EXPECT_TRUE(wait_until([&] { return value_or(stalled->is_visible(), false); }))
                << c.name;
            // What showed first was a blank window: the page had painted nothing.
            ASSERT_TRUE(wait_until([&] { return test::first_shown_frame(*stalled).has_value(); }))
                << c.name;
            const auto first = test::first_shown_frame(*stalled);
            EXPECT_EQ(test::colour_count(*first), 1U) << c.name;
            // Closed with its window, the page's process is ended too.
            test::request_close(*stalled);
            EXPECT_TRUE(wait_until([&] { return !handle.get_window("stalled").has_value(); }))
                << c.name;
            // The page's script would hold its process for a minute yet. Only that process is
            // ended: another may be starting (a page whose process ended is loaded again), and
            // one ended before its launcher has its pid takes the whole program down.
            if (!c.process_ends) {
                if (const auto held = busy_web_process()) ::kill(*held, SIGKILL);
            }
        });
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(*outcome, 0) << c.name;
    }
}

// Xvfb offers OpenGL through the software renderer only: the probe names it, and web views paint
// on the CPU.
TEST(Window, WebViewsPaintOnTheCpuWhereTheDisplayOffersOnlyASoftwareRenderer) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        // Asked on the toolkit's thread, as the app asks it.
        const auto probe = handle.core()->call_on_main([] { return probe_display_painting(); });
        ASSERT_TRUE(probe.has_value());
        ASSERT_TRUE(wait_until([&] { return (*probe)->found().has_value(); }));
        const DisplayPainting found = *(*probe)->found();
        ASSERT_TRUE(found.renderer.has_value());
        std::cout << "renderer: " << *found.renderer << "\n";
        EXPECT_EQ(found.painting, WebPainting::Cpu);
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(test::hardware_acceleration_policy(*main),
                  hardware_acceleration_policy(WebPainting::Cpu));
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 0);
}

// The threads of this process other than those in `before`, by name.
std::vector<std::string> threads_since(const std::set<std::string>& before) {
    std::vector<std::string> added;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string id = task.path().filename().string();
        if (before.count(id) != 0) continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        added.push_back(id + " " + name);
    }
    return added;
}

std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// Once it has its answer the probe lets go of the display it asked: the software renderer that
// the display's driver started for it, with its threads, goes with its own thread.
TEST(Window, TheDisplaysProbeLetsGoOfTheRendererItStartedOnceAnswered) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const std::set<std::string> before = thread_ids();
    const auto probe = probe_display_painting();
    ASSERT_TRUE(wait_until([&] { return probe->found().has_value(); }));
    ASSERT_TRUE(probe->found()->renderer.has_value()) << "the driver answered nothing";
    EXPECT_TRUE(wait_until([&] { return threads_since(before).empty(); }, 10s))
        << testing::PrintToString(threads_since(before));
}

// The first window does not wait for the display's probe (a driver under load answered after two
// seconds): made at once, it paints on the CPU and shows after its first frame while the probe
// has not answered, and paints as the answer says once it comes, as do windows made after it.
TEST(Window, WindowsDoNotWaitForTheDisplaysProbeAndPaintAsItAnswersOnceItHas) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    const auto probe = std::make_shared<PaintingAnswer>();
    App app = Builder().build(test::test_context(true));
    app.handle().core()->painting = probe;
    auto outcome = test::run_with_steps(app, [&probe](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        // Shown after its first frame, the probe still silent.
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        ASSERT_TRUE(test::wait_for_page(*main));
        EXPECT_FALSE(probe->found().has_value());
        EXPECT_EQ(test::hardware_acceleration_policy(*main),
                  hardware_acceleration_policy(WebPainting::Cpu));

        probe->give(
            {.renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", .painting = WebPainting::Gpu});
        // On the GPU: the engine may read the policy it was given back as another that also
        // paints there.
        const auto on_gpu = [](const Window& window) {
            const auto policy = test::hardware_acceleration_policy(window);
            return policy && *policy != hardware_acceleration_policy(WebPainting::Cpu);
        };
        EXPECT_TRUE(wait_until([&] { return on_gpu(*main); }));
        // The page goes on as it was.
        EXPECT_TRUE(test::wait_for_page(*main));
        WindowSettings later = handle.context().windows.front();
        later.label = "later";
        auto made = handle.create_window(later);
        ASSERT_TRUE(made);
        EXPECT_TRUE(on_gpu(*made));
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 0);
}

TEST(Window, MinimumInnerSizeHolds) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context(true));
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        main->set_inner_size({100, 100});
        EXPECT_TRUE(wait_until([&] {
            return value_or(main->outer_size(), PhysicalSize{}) == PhysicalSize{420, 520};
        }));
    });
    ASSERT_TRUE(outcome);
}

TEST(Window, CloseRequestReachesTheHookWhichMayKeepTheWindow) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    std::mutex mutex;
    std::vector<std::pair<std::string, WindowEventKind>> events;
    Builder builder;
    builder.window_event_hook([&](const Window& window, const WindowEvent& event) {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(window.label(), event.kind());
        }
        if (event.kind() == WindowEventKind::CloseRequested && window.label() == "main") {
            event.prevent_close();
            window.hide();
        }
    });
    App app = builder.build(test::test_context(true));
    auto seen = [&](const std::string& label, WindowEventKind kind) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), std::pair{label, kind}) != events.end();
    };
    auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        test::request_close(*main);
        EXPECT_TRUE(wait_until([&] { return !value_or(main->is_visible(), true); }));
        EXPECT_TRUE(seen("main", WindowEventKind::CloseRequested));
        EXPECT_TRUE(handle.get_window("main").has_value());

        WindowSettings second = handle.context().windows.front();
        second.label = "second";
        second.visible = true;
        ASSERT_TRUE(handle.create_window(second));
        auto made = handle.get_window("second");
        ASSERT_TRUE(made);
        // Its close button is there once it shows, when its page has loaded.
        ASSERT_TRUE(wait_until([&] { return value_or(made->is_visible(), false); }));
        test::request_close(*made);
        EXPECT_TRUE(wait_until([&] { return !handle.get_window("second").has_value(); }));
        EXPECT_TRUE(seen("second", WindowEventKind::Destroyed));
    });
    ASSERT_TRUE(outcome);
}

TEST(Window, WindowsMadeAtRunTimeNeedAFreeLabelAndAKnownPage) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        WindowSettings settings = handle.context().windows.front();
        auto taken = handle.create_window(settings);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), WindowError::LabelTaken);
        settings.label = "second";
        settings.page = "absent.html";
        auto no_page = handle.create_window(settings);
        ASSERT_FALSE(no_page);
        EXPECT_EQ(no_page.error(), WindowError::NoPage);
        EXPECT_FALSE(handle.get_window("second").has_value());
    });
    ASSERT_TRUE(outcome);
}

TEST(Window, ExitFromAnotherThreadEndsTheLoopWithItsCode) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) { handle.exit(3); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 3);
    EXPECT_FALSE(app.handle().exit(4));
}

// SIGTERM, SIGINT and SIGHUP reach the hook on the loop's thread, one call each, while the loop
// runs; the process goes on. Once the app has ended they are the process's again.
TEST(Window, QuitSignalsReachTheHookOnTheLoopsThread) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    std::atomic<int> calls{0};
    std::atomic<bool> on_loop{true};
    // The loop runs on this thread.
    const std::thread::id loop_thread = std::this_thread::get_id();
    Builder builder;
    builder.quit_signal([&](const AppHandle& handle) {
        on_loop = on_loop && std::this_thread::get_id() == loop_thread;
        if (++calls == 3) handle.exit(9);
    });
    App app = builder.build(test::test_context());
    auto outcome = test::run_with_steps(app, [&](const AppHandle&) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const int before = calls;
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            EXPECT_TRUE(test::wait_until([&] { return calls > before; }));
        }
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 9);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(on_loop);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A thread of the app that uses the windows is ended from the teardown hook: the hook runs once on
// the loop's thread while the windows are still there, however the app ends, and that thread's
// calls to the loop's thread are answered at once instead of waiting on a loop that is blocked.
TEST(Window, TheTeardownHookRunsBeforeTheWindowsGoWhileOtherThreadsGetAnswers) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    const struct {
        const char* how;
        std::optional<RunError> failure;  // of the set-up, and so of the run
    } cases[] = {
        {"exit", std::nullopt},
        {"set-up failure", RunError::SetupFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        int runs = 0;
        bool on_loop_thread = false;
        bool window_there = false;
        std::optional<Result<bool, WindowError>> asked;
        Builder builder;
        if (c.failure) {
            builder.setup([](const AppHandle&) -> Result<void, SetupError> {
                return SetupError::TrayFailed;
            });
        }
        const std::thread::id loop_thread = std::this_thread::get_id();
        builder.teardown([&](const AppHandle& app) {
            ++runs;
            on_loop_thread = std::this_thread::get_id() == loop_thread;
            // Asked on the loop's thread, the window itself answers.
            auto main = app.get_window("main");
            window_there = main && main->is_visible().ok();
            std::thread other([&] {
                if (auto window = app.get_window("main")) asked = window->is_visible();
            });
            other.join();
        });
        App app = builder.build(test::test_context());
        const auto outcome = test::run_with_steps(app, [](const AppHandle&) {});
        if (c.failure) {
            EXPECT_TRUE(outcome == *c.failure);
        } else {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(*outcome, 0);
        }
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(on_loop_thread);
        EXPECT_TRUE(window_there);
        ASSERT_TRUE(asked.has_value());
        EXPECT_TRUE(*asked == WindowError::NotRunning);
    }
}

TEST(Window, ScriptsAndEventsReachThePage) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(test::wait_for_page(*main));
        main->eval("window.dispatchEvent(new CustomEvent('test-event', {detail: null}))");
        EXPECT_TRUE(wait_until([&] {
            return script(*main, "return window.shellEvents;") == R"([["test-event",null]])";
        }));
    });
    ASSERT_TRUE(outcome);
}

// A page whose web process is killed comes back at the address it had, fragment included, and is
// told once; a process killed again and again gets a bounded number of tries, after which the
// window explains itself, and showing the window again gives the page a new round.
TEST(Window, APageWhoseWebProcessEndsComesBackOnItsViewAndIsToldOnce) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context(true));
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(test::wait_for_page(*main));
        script(*main, "history.replaceState(null, '', '#settings'); window.before = 1; return 1;");
        const std::string reloaded = R"([["velmir-page-reloaded",null]])";
        auto view_now = [&] {
            return script(*main,
                          "return [location.hash, window.before === undefined,"
                          "        window.shellEvents];");
        };
        auto back_on_view = [&] { return view_now() == R"(["#settings",true,)" + reloaded + "]"; };
        ASSERT_GE(test::kill_web_processes(), 1u);
        ASSERT_TRUE(wait_until(back_on_view, 60s)) << view_now();
        // The page the process runs now is a new one: calls reach the native side again.
        ASSERT_TRUE(test::wait_for_page(*main));
        EXPECT_EQ(script(*main, "return window.shellEvents.length;"), "1");

        // Two more ends are tried again; the next within the span is not.
        for (int round = 0; round < 2; ++round) {
            script(*main, "window.before = 1; return 1;");
            ASSERT_GE(test::kill_web_processes(), 1u);
            ASSERT_TRUE(wait_until(back_on_view, 60s)) << round << ": " << view_now();
        }
        ASSERT_GE(test::kill_web_processes(), 1u);
        EXPECT_TRUE(wait_until(
            [&] {
                return script(*main, "return document.querySelector('h1')?.textContent ?? '';") ==
                       R"("This window stopped working")";
            },
            60s));
        EXPECT_EQ(script(*main,
                         "return document.body.textContent.includes("
                         "'Close the window and open it again');"),
                  "true");

        main->hide();
        main->show();
        EXPECT_TRUE(wait_until(
            [&] {
                return script(*main,
                              "return [location.hash, window.pageScriptRan === true,"
                              "        window.shellEvents.length];") == R"(["",true,0])";
            },
            60s));
    });
    ASSERT_TRUE(outcome);
}

TEST(Window, NavigationGuardDecidesEveryNavigationWithLowerCaseSchemeAndHost) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    std::mutex mutex;
    std::vector<NavigationUrl> asked;
    Builder builder;
    builder.navigation_guard([&](const NavigationUrl& url) {
        std::lock_guard lock(mutex);
        asked.push_back(url);
        return url.scheme == kAppScheme;
    });
    App app = builder.build(test::test_context());
    auto asked_for = [&](const std::string& scheme, const std::string& host) {
        std::lock_guard lock(mutex);
        return std::any_of(asked.begin(), asked.end(), [&](const NavigationUrl& url) {
            return url.scheme == scheme && url.host == host;
        });
    };
    auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(test::wait_for_page(*main));
        const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> refused = {
            {"HTTPS://Example.COM/away", {"https", "example.com"}},
            {"http://127.0.0.1:45678/", {"http", "127.0.0.1"}},
            {"data:text/html,<p>x</p>", {"data", ""}},
            {"about:blank", {"about", ""}},
        };
        for (const auto& [address, expected] : refused) {
            script(*main, "location.href = '" + address + "'; return 1;");
            const std::string& scheme = expected.first;
            const std::string& host = expected.second;
            EXPECT_TRUE(wait_until([&] { return asked_for(scheme, host); })) << address;
        }
        // The engine itself refuses local files to pages of other schemes, before any guard.
        script(*main, "location.href = 'file:///etc/hostname'; return 1;");
        // A link opening a new window is refused as well.
        script(*main,
               "const a = document.createElement('a'); a.href = 'https://example.org/';"
               "a.target = '_blank'; document.body.append(a); a.click(); return 1;");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(script(*main, "return location.href;"), R"("app://localhost/index.html")");
        EXPECT_EQ(script(*main, "return window.pageScriptRan;"), "true");

        script(*main, "location.href = 'app://localhost/other.html'; return 1;");
        EXPECT_TRUE(wait_until(
            [&] { return script(*main, "return location.pathname;") == R"("/other.html")"; }));
    });
    ASSERT_TRUE(outcome);
}

TEST(Window, TrayMenuItemsReachTheirListener) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    // The picture goes into the folder the program gives, for as long as the tray lives.
    const std::string picture = desktop.home.path() + "/main-tray.png";
    std::mutex mutex;
    std::vector<std::string> chosen;
    Builder builder;
    builder.setup([&](const AppHandle& app) -> Result<void, SetupError> {
        TraySettings tray;
        tray.id = "main";
        tray.tooltip = "Shell test";
        tray.menu.items = {{"open", "Open", true}, {"quit", "Quit", true}};
        tray.icon = Icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200)};
        tray.folder = desktop.home.path();
        tray.on_menu = [&](const AppHandle& handle, std::string_view id) {
            std::lock_guard lock(mutex);
            chosen.emplace_back(id);
            if (id == "quit") handle.exit(0);
        };
        if (!app.create_tray(std::move(tray))) return SetupError::TrayFailed;
        return {};
    });
    App app = builder.build(test::test_context());
    auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
        EXPECT_TRUE(std::filesystem::exists(picture));
        TraySettings again;
        again.menu.items = {{"x", "X", true}};
        auto second = handle.create_tray(again);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), TrayError::AlreadyMade);
        EXPECT_TRUE(test::activate_tray_item(handle, "open"));
        EXPECT_FALSE(test::activate_tray_item(handle, "absent"));
        EXPECT_TRUE(test::activate_tray_item(handle, "quit"));
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 0);
    EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));
    EXPECT_FALSE(std::filesystem::exists(picture));
}

TEST(Window, MenuAtTheCursorReportsTheChosenItem) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    std::mutex mutex;
    std::vector<std::string> chosen;
    App app = Builder().build(test::test_context(true));
    auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
        handle.on_menu_event([&](const AppHandle&, std::string_view id) {
            std::lock_guard lock(mutex);
            chosen.emplace_back(id);
        });
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        ASSERT_TRUE(
            main->popup_menu(Menu{{{"dock-open", "Open", true}, {"dock-hide", "Hide", true}}}));
        EXPECT_TRUE(test::activate_popup_item(handle, "dock-hide"));
        main->hide();
        EXPECT_TRUE(wait_until([&] { return !value_or(main->is_visible(), true); }));
        auto hidden = main->popup_menu(Menu{{{"x", "X", true}}});
        ASSERT_FALSE(hidden);
        EXPECT_EQ(hidden.error(), WindowError::Refused);
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(chosen, std::vector<std::string>{"dock-hide"});
}

TEST(Window, ScreenShowsThePageAtTheWindowsSize) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context(true));
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(test::wait_for_page(*main));
        test::Image image;
        // The page's blue background covers most of the window once it is painted.
        const bool painted = wait_until([&] {
            auto shot = test::capture(*main);
            if (!shot) return false;
            image = std::move(*shot);
            return page_drawn(image);
        });
        EXPECT_TRUE(painted);
        EXPECT_EQ(image.width, 560);
        EXPECT_EQ(image.height, 720);
        EXPECT_TRUE(test::write_png(image, VELMIR_BINARY_DIR "/agent/shell-fw/tests/window.png"));
    });
    ASSERT_TRUE(outcome);
}

// The program resizes or hides a window when its page shows another view: a tooltip of the view
// before must not stay over the new one while the pointer rests.
TEST(Window, ATooltipGoesWhenTheProgramResizesOrHidesTheWindow) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context(true));
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(test::wait_for_page(*main));
        const auto at = main->outer_position();
        ASSERT_TRUE(at);
        int step = 0;
        // The pointer comes over the page, whose every point has the tooltip, and rests there. A
        // loaded desktop may fold a move into the one before, and a person's pointer moves again:
        // so does this one, a little, until the tooltip comes.
        const auto rest_over_the_page = [&] {
            for (int move = 0; move < 6; ++move) {
                step += 10;
                test::put_pointer(at->x + 100 + step, at->y + 100);
                test::put_pointer(at->x + 104 + step, at->y + 104);
                if (wait_until([&] { return test::tooltip_shown(handle); }, 3s)) return true;
            }
            return false;
        };
        EXPECT_EQ(script(*main,
                         "document.documentElement.title = 'A tip'; "
                         "document.body.style.minHeight = '100vh'; return true;"),
                  "true");
        ASSERT_TRUE(rest_over_the_page());
        main->set_inner_size({520, 700});
        EXPECT_TRUE(wait_until([&] { return !test::tooltip_shown(handle); }, 5s));
        // For the picture: the page drawn again at its new size, its blue over most of it.
        wait_until(
            [&] {
                auto image = test::capture(*main);
                return image && page_drawn(*image);
            },
            10s);
        const std::string shot = std::string("/usr/bin/python3 " VELMIR_SOURCE_DIR
                                             "/tests/desktop/screen_shot.py " VELMIR_BINARY_DIR
                                             "/agent/shell-fw/tests/tooltip-after-resize.png");
        EXPECT_EQ(std::system(shot.c_str()), 0);
        // Once the pointer moves, the same element's tooltip comes again.
        ASSERT_TRUE(rest_over_the_page());
        main->hide();
        EXPECT_TRUE(wait_until([&] { return !test::tooltip_shown(handle); }, 5s));
    });
    ASSERT_TRUE(outcome);
}

// A window manager that frames a new window before it places the frame can show the program where
// the window is only while the frame still lies at the screen's corner, and then say nothing of
// the frame's move. Once shown, the window must still be known where it shows: drags over it are
// placed by what the toolkit knows, and a drop where it was not believed to be was refused.
TEST(Window, AWindowFramedBeforeItsFrameIsPlacedIsKnownWhereItShows) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    constexpr int kBorder = 5;
    const PhysicalPosition asked{300, 200};
    std::atomic<bool> framed_seen{false};
    test::LateFramingManager manager(kBorder, [&] { return framed_seen.load(); });
    ASSERT_TRUE(manager.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        main->set_position(asked);
        main->show();
        // The toolkit took the window's place inside the frame at the corner for its place on
        // the screen; only then does the frame move.
        const PhysicalPosition in_frame{kBorder, kBorder};
        EXPECT_TRUE(wait_until([&] { return test::toolkit_position(*main) == in_frame; }));
        framed_seen.store(true);
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        wait_until([&] { return test::toolkit_position(*main) == asked; }, 5s);
        const auto known = test::toolkit_position(*main);
        ASSERT_TRUE(known);
        EXPECT_EQ(known->x, asked.x);
        EXPECT_EQ(known->y, asked.y);
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
