// The agent as it runs, in a real WebKitGTK window under Xvfb: its start-up, main window, tray,
// second launches, and the gates every call from its real pages passes.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "agent_main.hpp"
#include "agent_program.hpp"
#include "app_context.hpp"
#include "harness.hpp"

namespace velmir::agent {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::script;
using test::settled;
using test::wait_until;

template <class T>
T value_or(const Result<T, shell_fw::WindowError>& result, T fallback) {
    return result ? *result : fallback;
}

// The agent's page has loaded, with the bridge in it.
bool page_ready(const shell_fw::Window& window) {
    return test::wait_for_script(window,
                                 "document.readyState === 'complete' && !!window.__VELMIR_IPC__");
}

class Agent : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.display.ok());
        launch_.arguments = {"/opt/velmir/velmir-agent"};
        launch_.environment = [](std::string_view) { return std::nullopt; };
        launch_.settings_file = desktop_.home.path() + "/velmir-agent.env";
        launch_.host_name = "test-host";
        launch_.runtime_folder = std::filesystem::path(desktop_.home.path());
        launch_.pages = &main_asset_table();
    }

    // Runs the agent with `steps` once the loop runs; its exit code.
    int run(const std::function<void(const shell_fw::AppHandle&)>& steps) {
        shell_fw::App app = build_agent(launch_);
        auto outcome = test::run_with_steps(app, steps);
        EXPECT_TRUE(outcome);
        return outcome ? *outcome : -1;
    }

    test::Desktop desktop_;
    AgentLaunch launch_;
};

TEST_F(Agent, MainWindowIsCreatedHiddenAndShownAfterSetupAtItsSize) {
    std::optional<bool> visible_during_setup;
    launch_.services.start_desktop_assist = [&](const shell_fw::AppHandle& app) {
        visible_during_setup = value_or(app.get_window("main")->is_visible(), true);
        test::keep_first_shown_frame(*app.get_window("main"));
    };
    const int code = run([](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        EXPECT_TRUE(wait_until([&] {
            return value_or(main->outer_size(), shell_fw::PhysicalSize{}) ==
                   shell_fw::PhysicalSize{560, 720};
        }));
        ASSERT_TRUE(page_ready(*main));
        EXPECT_EQ(script(*main, "return document.title;"), R"("Velmir")");
        // Its first frame on the screen is its page, not a blank window.
        const auto first = test::first_shown_frame(*main);
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(test::colour_count(*first), 3U);
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(visible_during_setup.has_value());
    EXPECT_FALSE(*visible_during_setup);
}

TEST_F(Agent, ClosingTheMainWindowHidesItAndTheTrayBringsItBackOrQuits) {
    const int code = run([](const shell_fw::AppHandle& app) {
        test::override_tray_host(app, true);
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        test::request_close(*main);
        EXPECT_TRUE(wait_until([&] { return !value_or(main->is_visible(), true); }));
        EXPECT_TRUE(app.get_window("main").has_value());
        EXPECT_TRUE(test::activate_tray_item(app, "open"));
        EXPECT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        // Quit ends the loop with 0, whatever else is still open.
        EXPECT_TRUE(test::activate_tray_item(app, "quit"));
        EXPECT_TRUE(test::exit_requested(app));
        app.exit(7);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Agent, WithoutATrayHostClosingTheMainWindowQuits) {
    const int code = run([](const shell_fw::AppHandle& app) {
        test::override_tray_host(app, false);
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        test::request_close(*main);
        // The first exit asked for sets the code, so the 7 only shows when closing did not quit.
        EXPECT_TRUE(wait_until([&] { return test::exit_requested(app); }));
        app.exit(7);
    });
    EXPECT_EQ(code, 0);
}

// The built program, started as a later launch beside the running agent.
int launch_again(const test::Desktop& desktop, const std::vector<std::string>& arguments,
                 const std::string& folder = "/") {
    return test::run_agent_program(arguments,
                                   {"XDG_RUNTIME_DIR=" + desktop.home.path(),
                                    "DISPLAY=" + desktop.display.name(), "NO_AT_BRIDGE=1"},
                                   folder);
}

TEST_F(Agent, ASecondLaunchHandsOverItsFileAndDiagnoseAndEndsWithZero) {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::string>> handed;
    launch_.working_folder = "/srv/first launch";
    launch_.services.open_file_from_command_line = [&](const shell_fw::AppHandle&,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& folder) {
        std::lock_guard lock(mutex);
        handed.emplace_back(arguments, folder);
        return false;
    };
    const int code = run([&](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(page_ready(*main));
        main->hide();
        ASSERT_TRUE(wait_until([&] { return !value_or(main->is_visible(), true); }));
        script(*main,
               "window.seenEvents = [];"
               "window.addEventListener('velmir-open-diagnose', (e) => window.seenEvents.push("
               "  [e.type, e.constructor.name]));"
               "return 1;");
        EXPECT_EQ(
            launch_again(desktop_, {"--file", "/tmp/report|2026.pdf", "--diagnose", "--diagnose"},
                         "/tmp"),
            0);
        EXPECT_TRUE(wait_until([&] { return value_or(main->is_visible(), false); }));
        EXPECT_TRUE(wait_until([&] {
            return script(*main, "return window.seenEvents;") ==
                   R"([["velmir-open-diagnose","Event"]])";
        }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(script(*main, "return window.seenEvents.length;"), "1");
    });
    EXPECT_EQ(code, 0);
    std::lock_guard lock(mutex);
    // Once for this launch's own command line at set-up, once for the later launch: each with
    // the folder it was made in, where a relative name it gives is.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].first, std::vector<std::string>{"/opt/velmir/velmir-agent"});
    EXPECT_EQ(handed[0].second, "/srv/first launch");
    ASSERT_EQ(handed[1].first.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(handed[1].first.begin() + 1, handed[1].first.end()),
        (std::vector<std::string>{"--file", "/tmp/report|2026.pdf", "--diagnose", "--diagnose"}));
    EXPECT_EQ(handed[1].second, "/tmp");
}

TEST_F(Agent, NavigationGuardKeepsEveryWindowOnTheAppsOwnPages) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"app://localhost/index.html", true},
        {"app://localhost/tools.html?x=1#y", true},
        {"app://localhost", true},
        {"app://localhost?q", true},
        {"app://localhost#f", true},
        {"https://example.com/", false},
        {"http://localhost/", false},
        {"ws://localhost/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,x", false},
        {"about:blank", false},
        {"blob:app://localhost/1", false},
        {"javascript:alert(1)", false},
        // The same scheme, another origin: host, port or user part.
        {"app://other/x", false},
        {"app://localhost.evil.example/index.html", false},
        {"app://localhostx/", false},
        {"app://127.0.0.1/index.html", false},
        {"app://LOCALHOST/index.html", false},
        {"app://localhost:8080/index.html", false},
        {"app://localhost:/index.html", false},
        {"app://localhost:0/", false},
        {"app://user@localhost/index.html", false},
        {"app://user:pass@localhost/index.html", false},
        {"app://@localhost/index.html", false},
        {"app://localhost@evil.example/", false},
        {"app://localhost\\evil/", false},
        {"app:///index.html", false},
        {"app:localhost/index.html", false},
        {"app://", false},
    };
    for (const auto& [address, allowed] : cases) {
        shell_fw::NavigationUrl url;
        url.text = address;
        url.scheme = address.substr(0, address.find(':'));
        EXPECT_EQ(check_navigation(url), allowed) << address;
    }
    const int code = run([](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(page_ready(*main));
        script(*main, "location.href = 'https://example.com/'; return 1;");
        std::this_thread::sleep_for(500ms);
        // The page keeps its tab in the fragment; the page itself stays.
        const char* here = "return location.origin + location.pathname;";
        EXPECT_EQ(script(*main, here), R"("app://localhost/index.html")");
        // Pages of the app's scheme under another port or user part would be served the app's
        // pages without its bridge: the window stays where it is.
        for (const char* address : {"app://localhost:8080/index.html",
                                    "app://user@localhost/index.html", "app://other/index.html"}) {
            script(*main, std::string("location.href = '") + address + "'; return 1;");
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(script(*main, here), R"("app://localhost/index.html")") << address;
        }
    });
    EXPECT_EQ(code, 0);
}

// Calls a command the way the pages do; how it settles is kept under `name`.
void invoke(const shell_fw::Window& window, const std::string& name, const std::string& call) {
    test::start_call(window, name, "window.__VELMIR_IPC__.invoke(" + call + ")");
}

TEST_F(Agent, CallsFromTheRealPagesAreRefusedExactlyAsThePermissionsAndHookSay) {
    const int code = run([&](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(page_ready(*main));
        shell_fw::WindowSettings tools_settings = main_window_settings();
        tools_settings.label = "tools";
        tools_settings.page = "tools.html";
        tools_settings.visible = false;
        auto tools = app.create_window(tools_settings);
        ASSERT_TRUE(tools);
        ASSERT_TRUE(page_ready(*tools));

        const std::vector<std::pair<std::string, std::string>> refused_by_hook = {
            {"unlisted", "'login', {email: 'a@b.c', password: 'x', remember: 'yes'}"},
            {"flag", "'assist_set', {enabled: true}"},
            {"number", "'assist_wait', {seq: 3}"},
            {"object", "'encrypt_text', {text: {}, groupId: null}"},
            {"constructor", "'constructor'"},
            {"toString", "'toString'"},
            {"builtin", "'plugin:window|close'"},
            {"list", "'decrypt_text', ['VEL:1']"},
            {"text", "'decrypt_text', 'VEL:1'"},
        };
        for (const auto& [name, call] : refused_by_hook) invoke(*main, name, call);
        invoke(*main, "allowed", "'encrypt_text', {text: 'hello', groupId: null}");
        invoke(*main, "flags_as_text", "'assist_set', {enabled: 'true'}");
        invoke(*main, "empty", "'get_status'");
        invoke(*main, "other_window", "'assist_wait', {seq: '3'}");
        invoke(*main, "tools_only", "'tools_action', {action: 'close', value: null}");
        invoke(*tools, "tools_allowed", "'decrypt_text', {token: 'VEL:1'}");
        invoke(*tools, "tools_main_only", "'app_info'");

        EXPECT_TRUE(wait_until([&] { return settled(*tools, "tools_main_only") != "null"; }));
        EXPECT_TRUE(wait_until([&] { return settled(*main, "tools_only") != "null"; }));
        // Allowed calls reach the dispatcher: a body the agent has answers, the others say so.
        EXPECT_EQ(
            json(settled(*main, "allowed")),
            json(R"({"error":"command encrypt_text cannot take the argument groupId as given"})"));
        EXPECT_TRUE(wait_until([&] { return settled(*main, "flags_as_text") != "null"; }));
        EXPECT_EQ(json(settled(*main, "flags_as_text"))["ok"]["enabled"], true);
        EXPECT_EQ(json(settled(*main, "empty")),
                  json(R"({"error":{"code":"engine_unavailable","message":)"
                       R"("The Velmir service is not running. Start it, or reinstall Velmir."}})"));
        EXPECT_EQ(json(settled(*tools, "tools_allowed")),
                  json(R"({"error":{"code":"not_signed_in","message":"Sign in first."}})"));
        // Calls the permission table refuses are answered with the framework's refusal.
        EXPECT_EQ(json(settled(*main, "other_window")),
                  json(R"({"error":"command assist_wait not allowed"})"));
        EXPECT_EQ(json(settled(*main, "tools_only")),
                  json(R"({"error":"command tools_action not allowed"})"));
        EXPECT_EQ(json(settled(*tools, "tools_main_only")),
                  json(R"({"error":"command app_info not allowed"})"));
        // Calls the hook refuses get no answer at all.
        std::this_thread::sleep_for(300ms);
        for (const auto& [name, call] : refused_by_hook)
            EXPECT_EQ(settled(*main, name), "null") << name;
        // A call forged past the frame is refused natively.
        EXPECT_EQ(
            json(script(*main,
                        "return await window.webkit.messageHandlers.__velmir_ipc"
                        ".postMessage(JSON.stringify({kind: 'invoke', cmd: 'reset_identity',"
                        " payload: {confirmation: 'RESET', password: 'x'}}))"
                        ".then(JSON.parse, (e) => JSON.parse(e.message));")),
            json(R"({"ok":false,"error":"call refused: not sealed by the isolation frame"})"));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Agent, PagesRunUnderThePolicyWithAFrozenObjectPrototype) {
    const int code = run([](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(page_ready(*main));
        EXPECT_EQ(script(*main, "return Object.isFrozen(Object.prototype);"), "true");
        EXPECT_EQ(script(*main,
                         "'use strict'; try { Object.prototype.polluted = 1; return 'added'; }"
                         "catch (e) { return e.name; }"),
                  R"("TypeError")");
        EXPECT_EQ(script(*main,
                         "const s = document.createElement('script'); s.textContent ="
                         "'window.injected = 1'; document.head.append(s);"
                         "return typeof window.injected;"),
                  R"("undefined")");
        EXPECT_EQ(script(*main,
                         "try { await fetch('https://example.com/'); return 'fetched'; }"
                         "catch (e) { return e.name; }"),
                  R"("TypeError")");
        // The page's own module script and style sheet did load.
        EXPECT_EQ(script(*main, "return document.styleSheets[0].cssRules.length > 0;"), "true");
    });
    EXPECT_EQ(code, 0);
}

// The window's pixels once its page has painted: not all one colour.
std::optional<test::Image> painted(const shell_fw::Window& window) {
    std::optional<test::Image> image;
    const bool done = wait_until([&] {
        auto shot = test::capture(window);
        if (!shot || shot->rgba.size() < 8) return false;
        std::size_t differing = 0;
        for (std::size_t i = 0; i + 3 < shot->rgba.size(); i += 4) {
            if (!std::equal(shot->rgba.begin() + static_cast<std::ptrdiff_t>(i),
                            shot->rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3,
                            shot->rgba.begin())) {
                ++differing;
            }
        }
        if (differing <= shot->rgba.size() / 4 / 100) return false;
        image = std::move(*shot);
        return true;
    });
    return done ? image : std::nullopt;
}

// The pictures are kept beside the test for people to look at.
TEST_F(Agent, ScreenshotsOfTheMainWindowToolsPanelAndDockShowTheirPagesAtTheirSizes) {
    const int code = run([](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        auto tools = app.create_window(window_settings(AgentWindow::Tools, 340));
        auto dock = app.create_window(window_settings(AgentWindow::Dock));
        ASSERT_TRUE(tools);
        ASSERT_TRUE(dock);
        struct Shot {
            const shell_fw::Window* window;
            shell_fw::PhysicalSize size;
            const char* file;
        };
        const std::vector<Shot> shots = {
            {&*main, {560, 720}, "agent-main-window.png"},
            {&*tools, {kToolsWidth, 340}, "agent-tools-window.png"},
            {&*dock, {kDockSize, kDockSize}, "agent-dock-window.png"},
        };
        for (const Shot& shot : shots) {
            ASSERT_TRUE(page_ready(*shot.window)) << shot.file;
            // One window at a time: a frameless one shows what lies below until it paints.
            for (const Shot& other : shots) {
                if (other.window != shot.window) other.window->hide();
            }
            shot.window->show();
            if (shot.window == &*tools) tools->eval(dom_event_script(DomEvent::ToolsShown));
            auto image = painted(*shot.window);
            ASSERT_TRUE(image) << shot.file;
            EXPECT_EQ(image->width, shot.size.width) << shot.file;
            // The panel's height is its page's to set; until the page's report is carried out
            // the window keeps the height the toolkit gives it.
            if (shot.window != &*tools) {
                EXPECT_EQ(image->height, shot.size.height) << shot.file;
            }
            EXPECT_TRUE(test::write_png(
                *image, std::string(VELMIR_BINARY_DIR) + "/agent/src/tests/" + shot.file));
        }
    });
    EXPECT_EQ(code, 0);
}

// A window whose web process is killed, as the memory limit or a crash would end it, loads its
// page again on the tab it showed and says once, in its own notice, that it had to reload. The
// pictures are kept beside the test.
TEST_F(Agent, WindowsWhoseWebProcessEndsComeBackOnTheirTabAndSaySo) {
    const int code = run([](const shell_fw::AppHandle& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        auto tools = app.create_window(window_settings(AgentWindow::Tools, 340));
        ASSERT_TRUE(tools);
        ASSERT_TRUE(page_ready(*main));
        ASSERT_TRUE(page_ready(*tools));
        // The address's fragment, the selected tab and the page's notice (`notice`, an element).
        auto shown = [](const shell_fw::Window& window, const std::string& notice) {
            return script(window, "const n = document.querySelector('" + notice +
                                      "'); return [location.hash, document.querySelector("
                                      "'[role=\"tab\"][aria-selected=\"true\"]')?.dataset.tab,"
                                      " n.hidden ? '' : n.textContent];");
        };
        script(*main, "document.querySelector('[data-tab=\"settings\"]').click(); return 1;");
        script(*tools, "document.querySelector('[data-tab=\"decrypt\"]').click(); return 1;");
        EXPECT_EQ(shown(*main, "#toast"), R"(["#settings","settings",""])");
        EXPECT_EQ(shown(*tools, "#error-line"), R"(["#decrypt","decrypt",""])");

        ASSERT_GE(test::kill_web_processes(), 1u);
        const std::string main_back = R"(["#settings","settings","Velmir had to reload this )"
                                      R"(window. Anything you were typing in it is gone."])";
        EXPECT_TRUE(wait_until([&] { return shown(*main, "#toast") == main_back; }, 60s))
            << shown(*main, "#toast");
        // The panel's notice line sits in its tools, which a signed-out panel hides: the text is
        // there for when they show.
        const std::string tools_back = R"(["#decrypt","decrypt","Velmir had to reload this )"
                                       R"(panel. Anything you were typing in it is gone."])";
        EXPECT_TRUE(wait_until([&] { return shown(*tools, "#error-line") == tools_back; }, 60s))
            << shown(*tools, "#error-line");

        tools->hide();
        main->show();
        auto image = painted(*main);
        ASSERT_TRUE(image);
        EXPECT_TRUE(test::write_png(
            *image, std::string(VELMIR_BINARY_DIR) + "/agent/src/tests/agent-main-reloaded.png"));
        main->hide();
        tools->show();
        tools->eval(dom_event_script(DomEvent::ToolsShown));
        image = painted(*tools);
        ASSERT_TRUE(image);
        EXPECT_TRUE(test::write_png(
            *image, std::string(VELMIR_BINARY_DIR) + "/agent/src/tests/agent-tools-reloaded.png"));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace velmir::agent
