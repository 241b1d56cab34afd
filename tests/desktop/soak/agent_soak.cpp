// The whole agent (the driver beside a real engine and the test gateway) on the test desktop
// (Xvfb, openbox, the accessibility bus), signed in with Desktop Assist and the Dock on, put
// through what a person does for a set time: selections in a GTK window's entry and text view,
// Ctrl+Alt+E with a group picked, Ctrl+Alt+D on a token, windows opened and closed, the focus
// moved, the Dock clicked and the tools panel shown and hidden, texts encrypted in the main
// window and a file protected and opened again. Each step's outcome is checked against the
// gateway's own decoder or the bytes written. It fails when the agent or one of its web processes
// ends, when a sanitizer reports, or when an outcome is wrong; it prints the minutes, the actions
// done of each kind and what ended.
//
//   VELMIR_SOAK_SECONDS  how long the steps go on (75 unless set)
//   VELMIR_SOAK_SEED     the steps' order, to play a run again (printed at the start)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_driver.hpp"
#include "agent_on_test_desktop.hpp"
#include "gateway_test_suite.hpp"
#include "test_desktop.hpp"
#include "test_hooks.hpp"

namespace velmir::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEmail = "soak@example.org";
constexpr std::string_view kPassword = "soak-pw";
const std::string kGroup = "2d6f1a3c-8e4b-4c7d-9f0a-5b6c7d8e9f01";
// Presses of a shortcut in one step before its outcome counts as wrong: a loaded machine can miss
// the probe's time to answer, which the agent reports with a notice and a person presses again.
constexpr int kPresses = 3;
// The engine admits 60 requests a minute from the agent; the steps that reach it keep well below,
// since the pages ask it things of their own too.
constexpr int kEngineBudget = 36;
constexpr auto kEngineWindow = 60s;

std::chrono::seconds soak_length() {
    const char* chosen = std::getenv("VELMIR_SOAK_SECONDS");
    return std::chrono::seconds(chosen != nullptr ? std::atoi(chosen) : 75);
}

unsigned soak_seed() {
    const char* chosen = std::getenv("VELMIR_SOAK_SEED");
    return chosen != nullptr ? static_cast<unsigned>(std::strtoul(chosen, nullptr, 10))
                             : std::random_device{}();
}

void press_keys(const std::string& keys) {
    // Held a moment as a hand holds them: the program in front hears the grab take its focus.
    if (run_tool({"xdotool", "keydown", keys}).status != 0)
        throw std::runtime_error("xdotool could not press " + keys);
    std::this_thread::sleep_for(150ms);
    run_tool({"xdotool", "keyup", keys});
}

std::uint64_t active_window() {
    const ToolRun run = run_tool({"xdotool", "getactivewindow"});
    return run.status == 0 ? std::strtoull(run.out.c_str(), nullptr, 10) : 0;
}

// What went on, printed at the end whatever the end was.
struct Figures {
    std::map<std::string, int> done;   // steps whose outcome was right, by kind
    std::map<std::string, int> known;  // outcomes known and tolerated for now, by kind
    std::vector<std::string> ended;    // processes that ended under the agent, and how
    std::vector<std::string> wrong;    // outcomes that were wrong
    Clock::time_point start = Clock::now();

    void print() const {
        const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
        int actions = 0;
        for (const auto& [kind, count] : done) actions += count;
        std::printf("soak: %.1f minutes, %d actions, %zu crashes, %zu wrong outcomes\n", minutes,
                    actions, ended.size(), wrong.size());
        for (const auto& [kind, count] : done) std::printf("  %-18s %d\n", kind.c_str(), count);
        for (const auto& [kind, count] : known)
            std::printf("  known: %-11s %d\n", kind.c_str(), count);
        for (const auto& what : ended) std::printf("  ended: %s\n", what.c_str());
        for (const auto& what : wrong) std::printf("  wrong: %s\n", what.c_str());
        std::fflush(stdout);
    }
};

class AgentSoak : public GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        gateway().call({{"op", "account"},
                        {"email", kEmail},
                        {"password", kPassword},
                        {"notifications", json::array()}});
        gateway().call({{"op", "group"},
                        {"groupId", kGroup},
                        {"projectId", "9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d"},
                        {"name", "Soak"},
                        {"projectName", "Acme"}});
        AgentDriver::Options options;
        options.environment = {"XDG_CONFIG_HOME=" + config_.path()};
        driver_ = start_agent_on_test_desktop(gateway(), options);
        driver_->sign_in(kEmail, kPassword);
        const auto registered = driver_->request({{"op", "engine"},
                                                  {"engine_op", "register_device"},
                                                  {"args", {{"device_name", "soak"}}},
                                                  {"bearer", true}});
        ASSERT_EQ(registered.value("ok", false), true) << registered.dump();
        gateway().call({{"op", "approve"},
                        {"groupId", kGroup},
                        {"deviceId", registered["value"]["device_id"]}});
        const json status = driver_->value(
            "assist_set", {{"enabled", "true"}, {"copyFallback", "false"}, {"dock", "true"}});
        ASSERT_EQ(status["shortcuts"], true) << status.dump();
        ASSERT_TRUE(eventually([&] { return window_of("dock")["visible"] == true; }, 15s));
        driver_->wait_window("dock");
        notes_ = std::make_unique<TestWindow>(
            TestWindow::Options{.title = "Notes", .x = 160, .y = 140, .accessible = true});
        fs::create_directory(files_);
    }

    void TearDown() override {
        figures_.print();
        others_.clear();
        notes_.reset();
        if (driver_) {
            EXPECT_EQ(driver_->quit(), 0);
        }
    }

    // --- watching ---------------------------------------------------------------------------

    // Every web process under the agent still runs, the agent too, and no sanitizer wrote; the
    // web processes started since are watched from here on. False once the agent is gone.
    bool still_running(const std::string& during) {
        if (process_ended(driver_->agent_pid())) {
            figures_.ended.push_back("the agent, during " + during);
            ADD_FAILURE() << "the agent ended during " << during;
            return false;
        }
        const std::vector<pid_t> now = web_processes(driver_->agent_pid());
        for (const pid_t pid : web_) {
            if (std::find(now.begin(), now.end(), pid) == now.end()) {
                figures_.ended.push_back("web process " + std::to_string(pid) + ", during " +
                                         during);
                ADD_FAILURE() << "web process " << pid << " ended during " << during;
            }
        }
        web_.assign(now.begin(), now.end());
        for (const auto& entry : fs::directory_iterator(driver_->folder())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("asan.") && reported_.insert(name).second) {
                figures_.ended.push_back("sanitizer report " + name + ", during " + during);
                ADD_FAILURE() << "a sanitizer reported during " << during << ":\n"
                              << read_file(entry.path().string());
            }
        }
        return true;
    }

    // A page loaded again after its web process ended says so in a flag of its own, even when
    // the process was one this watch never saw.
    void no_page_reloaded() {
        for (const auto& window : driver_->windows()) {
            const std::string label = window["label"];
            json reloaded;
            try {
                reloaded = driver_->script(label, "return window.__velmirPageReloaded === true;");
            } catch (const std::runtime_error&) {
                continue;  // a window made or dropped meanwhile
            }
            if (reloaded == true) {
                figures_.ended.push_back("the web process of the " + label + " window");
                ADD_FAILURE() << "the " << label << " window's page was loaded again";
            }
        }
    }

    void wrong(const std::string& kind, const std::string& what) {
        figures_.wrong.push_back(kind + ": " + what);
        ADD_FAILURE() << kind << ": " << what;
    }

    // --- the agent's windows ----------------------------------------------------------------

    json window_of(const std::string& label) {
        for (const auto& window : driver_->windows())
            if (window["label"] == label) return window;
        return nullptr;
    }

    // The popup's view now; null while it has none.
    json view() {
        try {
            const auto answer = driver_->run("assist_wait", json::object(), "assist", 5s);
            return answer["ok"] == true ? json(answer["value"]["view"]) : json(nullptr);
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }

    json popup_action(const std::string& name, const std::string& value = {}) {
        json args = {{"action", name}};
        if (!value.empty()) args["value"] = value;
        return driver_->run("assist_action", args, "assist");
    }

    // The popup's view once it is of that kind or an error notice, within 15 s; null when neither
    // came.
    json await_view(const std::string& kind) {
        json seen;
        const bool came = eventually(
            [&] {
                seen = view();
                return seen.is_object() && (seen["kind"] == kind ||
                                            (seen["kind"] == "toast" && seen["tone"] == "error"));
            },
            15s);
        return came ? seen : json(nullptr);
    }

    // The shortcut pressed until the popup shows that view; its last view (an error notice when
    // it never did).
    json press_until(const std::string& keys, const std::string& kind, TestWindow& window,
                     const std::function<void()>& before_each) {
        json seen;
        for (int press = 0; press < kPresses; ++press) {
            window.activate();
            before_each();
            press_keys(keys);
            seen = await_view(kind);
            if (seen.is_object() && seen["kind"] == kind) return seen;
            figures_.known["press again"]++;
        }
        return seen;
    }

    // --- the engine's budget ----------------------------------------------------------------

    bool engine_allows(int cost) {
        const auto now = Clock::now();
        while (!engine_spent_.empty() && now - engine_spent_.front().first > kEngineWindow)
            engine_spent_.pop_front();
        int spent = 0;
        for (const auto& [at, count] : engine_spent_) spent += count;
        return spent + cost <= kEngineBudget;
    }
    void engine_spend(int cost) { engine_spent_.emplace_back(Clock::now(), cost); }

    // --- the steps --------------------------------------------------------------------------

    std::string phrase() { return "Soak note " + std::to_string(++phrases_) + " at 10:00"; }

    void select_text() {
        const std::string widget = coin() ? "entry" : "view";
        notes_->activate();
        notes_->focus(widget);
        const std::string text = phrase() + " and more words after it";
        notes_->set_text(widget, text);
        const int start = pick(0, 8);
        notes_->select(widget, start, start + pick(3, 20));
        figures_.done["select " + widget]++;
    }

    // Ctrl+Alt+E on a whole text, the group picked: the token in its place, opened by the
    // gateway's decoder to the text, and the clipboard the person's own again.
    void encrypt_with_shortcut() {
        const std::string widget = coin() ? "entry" : "view";
        const std::string text = phrase();
        std::unique_ptr<DesktopChild> seeded;
        notes_->activate();
        notes_->focus(widget);
        notes_->set_text(widget, text);
        const json picker = press_until("ctrl+alt+e", "picker", *notes_, [&] {
            notes_->select(widget, 0, static_cast<int>(text.size()));
            seeded = TestDesktop::shared().seed_clipboard("the person's own " + text);
            eventually([&] {
                return TestDesktop::shared().read_clipboard() == "the person's own " + text;
            });
        });
        if (!picker.is_object() || picker["kind"] != "picker")
            return wrong("encrypt", "no picker after Ctrl+Alt+E: " + picker.dump());
        if (popup_action("pick", kGroup)["ok"] != true) return wrong("encrypt", "pick refused");
        json seen;
        std::string now;
        eventually(
            [&] {
                now = notes_->text(widget);
                seen = view();
                return now != text || (seen.is_object() && seen["kind"] == "toast");
            },
            30s);
        if (now == text) {
            eventually([&] { return (now = notes_->text(widget)) != text; }, 2s);
        }
        if (now == text) {
            return wrong("encrypt",
                         "not pasted in the " + widget + "; the popup shows " + seen.dump());
        }
        const json opened = gateway().call({{"op", "open_token"}, {"token", now}});
        json notice;
        eventually(
            [&] {
                notice = view();
                return notice.is_object() && notice["kind"] == "toast";
            },
            5s);
        if (notice.is_object() && notice["kind"] == "toast" && notice["title"] != "Encrypted")
            return wrong("encrypt", "pasted, but the popup shows " + notice.dump());
        if (text_of_b64url(opened.value("plaintext", "")) != text)
            return wrong("encrypt",
                         "the " + widget + " holds \"" + now + "\" for \"" + text + "\"");
        if (!eventually([&] {
                return TestDesktop::shared().read_clipboard() == "the person's own " + text;
            }))
            return wrong("encrypt", "the person's clipboard was not put back");
        last_token_ = now;
        last_text_ = text;
        figures_.done["Ctrl+Alt+E " + widget]++;
    }

    // Ctrl+Alt+D on the last token: a card with its text, closed again.
    void decrypt_with_shortcut() {
        if (last_token_.empty()) return encrypt_with_shortcut();
        notes_->activate();
        notes_->focus("entry");
        const std::string around = "token: " + last_token_ + " end";
        notes_->set_text("entry", around);
        const json card = press_until("ctrl+alt+d", "card", *notes_, [&] {
            notes_->select("entry", 7, 7 + static_cast<int>(last_token_.size()));
        });
        if (!card.is_object() || card["kind"] != "card")
            return wrong("decrypt", "no card after Ctrl+Alt+D: " + card.dump());
        if (card["text"] != last_text_)
            return wrong("decrypt",
                         "the card reads " + card.dump() + " for \"" + last_text_ + "\"");
        if (notes_->text("entry") != around) return wrong("decrypt", "the entry was changed");
        popup_action("close");
        figures_.done["Ctrl+Alt+D"]++;
    }

    // Another program's window comes up and takes the focus, a selection in it; the oldest goes
    // once three are open.
    void open_or_close_window() {
        if (others_.size() >= 3 || (!others_.empty() && coin())) {
            others_.erase(others_.begin() + pick(0, static_cast<int>(others_.size()) - 1));
            figures_.done["window closed"]++;
            return;
        }
        others_.push_back(std::make_unique<TestWindow>(
            TestWindow::Options{.title = "Other " + std::to_string(++windows_made_),
                                .x = pick(0, 1200),
                                .y = pick(0, 600),
                                .accessible = coin()}));
        TestWindow& other = *others_.back();
        other.focus("view");
        other.set_text("view", phrase());
        other.select("view", 0, 6);
        figures_.done["window opened"]++;
    }

    // The focus to one of the windows on the desktop, the agent's main window among them.
    void move_focus() {
        std::uint64_t xid = notes_->xid();
        std::string which = "notes";
        const int choice = pick(0, static_cast<int>(others_.size()) + 1);
        if (choice == 0) {
            const json main = window_of("main");
            if (!main.is_object() || main["xid"] == 0) return wrong("focus", "no main window");
            xid = main["xid"];
            which = "main";
        } else if (choice <= static_cast<int>(others_.size())) {
            xid = others_[static_cast<std::size_t>(choice - 1)]->xid();
            which = "other";
        }
        run_tool({"xdotool", "windowactivate", "--sync", std::to_string(xid)});
        if (!eventually([&] { return active_window() == xid; }, 10s))
            return wrong("focus", "the " + which + " window never came in front");
        figures_.done["focus " + which]++;
    }

    // A point of the notes' text view that none of the agent's windows covers: the Assist shield
    // shows over a selection there, and a click on it (it never takes the focus) is no click on
    // another window. None when the agent covers every point tried.
    std::optional<std::pair<int, int>> free_spot_in_notes() {
        const WindowRect view = notes_->rect("view");
        std::vector<WindowRect> covered;
        for (const auto& window : driver_->windows()) {
            if (window["visible"] != true) continue;
            covered.push_back({window["x"].get<int>(), window["y"].get<int>(),
                               window["width"].get<int>(), window["height"].get<int>()});
        }
        const int right = view.x + view.width - 20;
        const int bottom = view.y + view.height - 20;
        const std::pair<int, int> tried[] = {{view.x + 20, view.y + 20},
                                             {right, bottom},
                                             {view.x + 20, bottom},
                                             {right, view.y + 20}};
        for (const std::pair<int, int>& spot : tried) {
            if (std::none_of(covered.begin(), covered.end(), [&](const WindowRect& r) {
                    return r.contains(spot.first, spot.second);
                }))
                return spot;
        }
        return std::nullopt;
    }

    // A click on the Dock shows the tools panel; a click on another window, or the panel's own
    // close, hides it.
    void dock_and_tools() {
        const json dock = window_of("dock");
        if (!dock.is_object() || dock["visible"] != true) return wrong("dock", "no Dock shown");
        const int x = dock["x"].get<int>() + dock["width"].get<int>() / 2;
        const int y = dock["y"].get<int>() + dock["height"].get<int>() / 2;
        run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        if (!eventually([&] { return window_of("tools")["visible"] == true; }, 15s))
            return wrong("dock", "the click on the Dock showed no tools panel");
        driver_->wait_window("tools");
        // A person clicks elsewhere once the panel is there to leave: shown and with the focus,
        // which the window manager gives a moment after the showing on a loaded desktop.
        if (!eventually([&] { return window_of("tools")["focused"] == true; }, 15s))
            return wrong("dock", "the tools panel never took the focus");
        const std::optional<std::pair<int, int>> elsewhere =
            coin() ? free_spot_in_notes() : std::nullopt;
        if (elsewhere) {
            run_tool({"xdotool", "mousemove", std::to_string(elsewhere->first),
                      std::to_string(elsewhere->second), "click", "1"});
        } else {
            driver_->run("tools_action", {{"action", "close"}}, "tools");
        }
        if (!eventually([&] { return window_of("tools")["visible"] == false; }, 15s))
            return wrong("dock", std::string("the tools panel stayed shown after ") +
                                     (elsewhere ? "a click elsewhere" : "its close"));
        figures_.done["Dock and tools"]++;
    }

    // A text encrypted and decrypted by the main window's page.
    void main_window_text() {
        const std::string text = phrase();
        const auto token = driver_->run("encrypt_text", {{"text", text}, {"groupId", kGroup}});
        if (token["ok"] != true) return wrong("main text", "encrypt_text: " + token.dump());
        const auto back = driver_->run("decrypt_text", {{"token", token["value"]["token"]}});
        if (back["ok"] != true || back["value"]["text"] != text)
            return wrong("main text", "decrypt_text: " + back.dump() + " for \"" + text + "\"");
        figures_.done["main window text"]++;
    }

    // A file dropped on the main window, protected beside itself and opened again under the next
    // free name: the same bytes.
    void protect_file() {
        const fs::path input = files_ / ("report " + std::to_string(++files_made_) + ".txt");
        std::string bytes;
        for (int line = pick(1, 400); line > 0; --line) bytes += phrase() + "\n";
        std::ofstream(input, std::ios::binary) << bytes;
        const auto sealed = run_file(input, kGroup);
        if (!sealed) return;
        const auto opened = run_file(*sealed, nullptr);
        if (!opened) return;
        if (read_file(opened->string()) != bytes)
            return wrong("file", opened->string() + " differs from " + input.string());
        for (const fs::path& path : {input, *sealed, *opened}) fs::remove(path);
        figures_.done["file protected"]++;
    }

    // The file handed to the main window and run; the file written, none when it went wrong.
    std::optional<fs::path> run_file(const fs::path& path, const json& group) {
        driver_->drop_files("main", {path.string()});
        const bool held = eventually(
            [&] {
                const auto dropped = driver_->run("file_dropped");
                return dropped["ok"] == true && dropped["value"].is_object() &&
                       dropped["value"]["name"] == path.filename().string();
            },
            15s);
        if (!held) {
            wrong("file", "the drop of " + path.string() + " was never taken");
            return std::nullopt;
        }
        const auto ran = driver_->run("file_run", {{"groupId", group}}, "main", 120s);
        if (ran["ok"] != true) {
            wrong("file", "file_run on " + path.string() + ": " + ran.dump());
            return std::nullopt;
        }
        const fs::path written = files_ / ran["value"]["name"].get<std::string>();
        if (!fs::exists(written)) {
            wrong("file", written.string() + " was not written");
            return std::nullopt;
        }
        return written;
    }

    // The steps in a random order, each kind as often as its weight says, until the time is up.
    void soak() {
        const unsigned seed = soak_seed();
        random_.seed(seed);
        const auto length = soak_length();
        std::printf("soak: %lld s, seed %u\n", static_cast<long long>(length.count()), seed);
        struct Step {
            const char* name;
            int weight;
            int engine_cost;  // requests it makes of the engine
            void (AgentSoak::*run)();
        };
        const Step steps[] = {
            {"select", 4, 0, &AgentSoak::select_text},
            {"Ctrl+Alt+E", 4, 2, &AgentSoak::encrypt_with_shortcut},
            {"Ctrl+Alt+D", 2, 1, &AgentSoak::decrypt_with_shortcut},
            {"window", 2, 0, &AgentSoak::open_or_close_window},
            {"focus", 3, 0, &AgentSoak::move_focus},
            {"Dock", 2, 0, &AgentSoak::dock_and_tools},
            {"main text", 2, 2, &AgentSoak::main_window_text},
            {"file", 1, 6, &AgentSoak::protect_file},
        };
        int total = 0;
        for (const Step& step : steps) total += step.weight;
        figures_.start = Clock::now();
        ASSERT_TRUE(still_running("the start"));
        std::printf("soak: watching the agent (%d) and %zu web processes\n",
                    static_cast<int>(driver_->agent_pid()), web_.size());
        std::fflush(stdout);
        for (int count = 1; Clock::now() - figures_.start < length; ++count) {
            int roll = pick(0, total - 1);
            const Step* step = steps;
            while (roll >= step->weight) roll -= (step++)->weight;
            if (!engine_allows(step->engine_cost)) continue;
            engine_spend(step->engine_cost);
            if (std::getenv("VELMIR_SOAK_TRACE") != nullptr) {
                std::fprintf(stderr, "soak: %.1f s %s\n",
                             std::chrono::duration<double>(Clock::now() - figures_.start).count(),
                             step->name);
            }
            try {
                (this->*step->run)();
            } catch (const std::runtime_error& error) {
                wrong(step->name, error.what());
            }
            if (!still_running(step->name)) return;
            if (count % 20 == 0) no_page_reloaded();
        }
        no_page_reloaded();
    }

    bool coin() { return pick(0, 1) == 1; }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    TempFolder config_;
    TempFolder folder_;
    fs::path files_ = fs::path(folder_.path()) / "files";
    std::unique_ptr<AgentDriver> driver_;
    std::unique_ptr<TestWindow> notes_;
    std::vector<std::unique_ptr<TestWindow>> others_;
    std::vector<pid_t> web_;
    std::set<std::string> reported_;
    std::deque<std::pair<Clock::time_point, int>> engine_spent_;
    std::mt19937 random_;
    Figures figures_;
    std::string last_token_;
    std::string last_text_;
    int phrases_ = 0;
    int windows_made_ = 0;
    int files_made_ = 0;
};

TEST_F(AgentSoak, APersonsStepsLeaveTheAgentAndItsPagesRunning) {
    soak();
}

}  // namespace
}  // namespace velmir::test
