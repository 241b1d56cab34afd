// Desktop Assist as a person uses it: the whole agent (the driver) beside a real engine and the
// test gateway, on the test desktop (Xvfb, openbox, the accessibility bus) with a GTK test window,
// the agent's own toolkit answering over the accessibility bus as on a user's desktop.
// Keys are pressed through XTest (xdotool), held as a hand holds them; the popup is driven through
// its own commands from its own window. Screenshots go to $VELMIR_SHOTS_DIR (default
// <build>/shots/assist-desktop).
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_driver.hpp"
#include "agent_on_test_desktop.hpp"
#include "assist/worker_thread.hpp"
#include "base/base64url.hpp"
#include "gateway_test_suite.hpp"
#include "test_desktop.hpp"

namespace velmir::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kEmail = "ada@example.org";
constexpr std::string_view kPassword = "pw-7";
const std::string kFinance = "7c0e4a52-3b1d-4f6e-9a8b-1c2d3e4f5a6b";
const std::string kProject = "4b2a6c74-5d3f-4b8a-9cad-3e4f5a6b7c8d";
// Presses of a shortcut before a test gives up (see shortcut_until).
constexpr int kAttempts = 3;

std::string shots_folder() {
    const char* chosen = std::getenv("VELMIR_SHOTS_DIR");
    std::string folder =
        chosen != nullptr ? chosen : std::string(VELMIR_BINARY_DIR) + "/shots/assist-desktop";
    std::filesystem::create_directories(folder);
    return folder;
}

// A shortcut pressed as a hand presses it: the keys stay down a moment, long enough for the
// program in front to hear that the shortcut's grab took its focus.
void press_shortcut(const std::string& keys) {
    ASSERT_EQ(run_tool({"xdotool", "keydown", keys}).status, 0);
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(run_tool({"xdotool", "keyup", keys}).status, 0);
}

// A machine busy on every core, as `stress` keeps it: one busy loop per core, for as long as the
// object lives.
std::vector<std::unique_ptr<DesktopChild>> busy_on_every_core() {
    std::vector<std::unique_ptr<DesktopChild>> loops;
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned core = 0; core < cores; ++core)
        loops.push_back(std::make_unique<DesktopChild>(
            std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"},
            DesktopChild::Options{}));
    return loops;
}

class AssistOnTheDesktop : public GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        add_account_and_group();
        options_.environment = {"XDG_CONFIG_HOME=" + config_.path()};
        start_agent(options_);
        set_up_device();
        const json status =
            driver_->value("assist_set", {{"enabled", "true"}, {"copyFallback", "false"}});
        ASSERT_EQ(status["running"], true) << status.dump();
        ASSERT_EQ(status["shortcuts"], true) << status.dump();
    }

    // The agent ends in order: the worker is stopped and waited for before the process tears
    // down what it uses (under ASan a late bus event would otherwise end the run with a report
    // and exit code 1).
    void TearDown() override {
        if (driver_) {
            EXPECT_EQ(driver_->quit(), 0);
        }
    }

    // The agent's probe process; 0 while it has none.
    pid_t probe_process() const {
        const auto found = children_with_argument(driver_->agent_pid(), "--velmir-selection-probe");
        return found.size() == 1 ? found.front() : 0;
    }

    void start_agent(const AgentDriver::Options& options) {
        driver_ = start_agent_on_test_desktop(gateway(), options);
    }

    void add_account_and_group() {
        gateway().call({{"op", "account"},
                        {"email", kEmail},
                        {"password", kPassword},
                        {"name", "Ada"},
                        {"notifications", json::array()}});
        gateway().call({{"op", "group"},
                        {"groupId", kFinance},
                        {"projectId", kProject},
                        {"name", "Finance"},
                        {"projectName", "Acme"}});
    }

    std::string session_token() {
        const json sessions = gateway().call({{"op", "sessions"}});
        for (const auto& session : sessions["sessions"]) {
            if (session["email"] == kEmail && session["live"] == true) return session["token"];
        }
        return "";
    }

    // Signed in, this device registered and approved in Finance.
    void set_up_device() {
        driver_->sign_in(kEmail, kPassword);
        const auto answer = driver_->request(
            {{"op", "engine"},
             {"engine_op", "register_device"},
             {"args", {{"bearer", session_token()}, {"device_name", "Ada's laptop"}}},
             {"bearer", false}});
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
        gateway().call(
            {{"op", "approve"}, {"groupId", kFinance}, {"deviceId", answer["value"]["device_id"]}});
    }

    // The text in the window's entry, characters start..end of it selected, the window in front
    // with the entry focused, as a person leaves it before reaching for the shield.
    static void select_in_entry(TestWindow& window, const std::string& text, int start, int end) {
        window.activate();
        window.focus("entry");
        window.set_text("entry", text);
        window.select("entry", start, end);
    }

    // The popup's view as its page sees it; null while the popup was never made.
    json view() {
        try {
            const auto answer = driver_->run("assist_wait", json::object(), "assist", 5s);
            if (answer["ok"] != true) return nullptr;
            return answer["value"]["view"];
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }

    // Until the popup shows a view of that kind (true); its last view in `seen`.
    bool wait_view(const std::string& kind, json& seen, std::chrono::milliseconds limit = 15s) {
        return eventually(
            [&] {
                seen = view();
                return seen.is_object() && seen["kind"] == kind;
            },
            limit);
    }

    // The popup off the screen: its window hidden (its page then answers nobody) or never made.
    bool popup_hidden() {
        for (const auto& window : driver_->windows()) {
            if (window["label"] == "assist") return window["visible"] == false;
        }
        return true;
    }

    // The shortcut, until the popup shows that view (true). The probe gives a program 200 ms to
    // answer each question; on a loaded machine the test window sometimes misses that, which the
    // agent reports with a notice, and the user (and the test) presses again.
    bool shortcut_until(const std::string& keys, const std::string& kind, json& seen) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            press_shortcut(keys);
            const bool shown = eventually(
                [&] {
                    seen = view();
                    return seen.is_object() && (seen["kind"] == kind || (seen["kind"] == "toast" &&
                                                                         seen["tone"] == "error"));
                },
                15s);
            if (shown && seen["kind"] == kind) return true;
        }
        return false;
    }

    // The entry holding `text`, all of it selected and the clipboard seeded with the user's own
    // content, Ctrl+Alt+E and Finance picked in the popup: the entry's text once the token was
    // pasted, empty when it never was (the popup's last view in `seen`).
    std::string encrypt_in_place(TestWindow& window, const std::string& text,
                                 const std::string& picker_shot, json& seen) {
        window.activate();
        window.focus("entry");
        window.set_text("entry", text);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            window.activate();
            window.select("entry", 0, static_cast<int>(text.size()));
            seed_ = TestDesktop::shared().seed_clipboard("what the user copied");
            EXPECT_TRUE(eventually(
                [] { return TestDesktop::shared().read_clipboard() == "what the user copied"; }));
            if (!shortcut_until("ctrl+alt+e", "picker", seen)) continue;
            EXPECT_EQ(seen["projects"].size(), 1U) << seen.dump();
            EXPECT_EQ(seen["projects"][0]["groups"][0]["id"], kFinance) << seen.dump();
            EXPECT_EQ(seen["projects"][0]["groups"][0]["usable"], true) << seen.dump();
            expect_popup_size("the picker", 320, 392);
            shot(picker_shot);

            EXPECT_EQ(action("pick", kFinance)["ok"], true);
            // Pasted, or a notice that it was not (the selection could not be read again in
            // time).
            const bool ended = eventually(
                [&] {
                    seen = view();
                    return window.text("entry") != text ||
                           (seen.is_object() && seen["kind"] == "toast" && seen["tone"] == "error");
                },
                20s);
            EXPECT_TRUE(ended) << "the entry still holds the text; the popup shows "
                               << view().dump();
            if (window.text("entry") != text) return window.text("entry");
        }
        return {};
    }

    // The toast beside the mouse at (x, y): across its width, its near edge a gap away.
    bool toast_beside(int x, int y) {
        for (const auto& window : driver_->windows()) {
            if (window["label"] != "assist") continue;
            const int left = window["x"];
            const int top = window["y"];
            const int width = window["width"];
            const int height = window["height"];
            const int gap = std::min(std::abs(top - y), std::abs(top + height - y));
            return left <= x && x < left + width && gap <= 32;
        }
        return false;
    }

    // How many requests the engine has made of the gateway so far.
    std::size_t engine_requests() {
        std::size_t count = 0;
        for (const RecordedRequest& request : gateway().requests())
            if (request.listener == "gateway") ++count;
        return count;
    }

    // The paths the test gateway was asked for so far, for failure messages.
    std::string paths_asked() {
        std::string paths;
        for (const RecordedRequest& request : gateway().requests())
            paths += request.listener + " " + request.path + "\n";
        return paths;
    }

    json action(const std::string& name, const std::string& value = {}) {
        json args = {{"action", name}};
        if (!value.empty()) args["value"] = value;
        return driver_->run("assist_action", args, "assist");
    }

    // A picture of the popup for people to look at; a view that moves on before it holds still
    // is no failure of the flow.
    void shot(const std::string& name) {
        try {
            driver_->capture("assist", shots_folder() + "/" + name);
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "no picture %s: %s\n", name.c_str(), error.what());
        }
    }

    // The popup's window as the X server holds it; all -1 while it has none.
    WindowRect popup_on_screen() {
        for (const auto& window : driver_->windows()) {
            if (window["label"] == "assist" && window["xid"] != 0)
                return x_geometry(window["xid"].get<std::uint64_t>());
        }
        return {-1, -1, -1, -1};
    }

    // What the screen shows around the popup, for people to look at: "the picker" goes to
    // screen-the-picker.png.
    void screen_shot(const std::string& what, const WindowRect& popup) {
        std::string name = "screen-" + what + ".png";
        std::replace(name.begin(), name.end(), ' ', '-');
        if (!save_screen_area(shots_folder() + "/" + name, popup))
            std::fprintf(stderr, "no picture %s\n", name.c_str());
    }

    // The popup as the compositor shows it (reading the screen returns no redirected window):
    // "the menu with a compositor" goes to composited-the-menu-with-a-compositor.png.
    void composited_shot(const std::string& what) {
        std::string name = "composited-" + what + ".png";
        std::replace(name.begin(), name.end(), ' ', '-');
        if (!save_composited_window(shots_folder() + "/" + name, popup_xid()))
            std::fprintf(stderr, "no picture %s\n", name.c_str());
    }

    // The popup's X window; 0 while it has none.
    std::uint64_t popup_xid() {
        for (const auto& window : driver_->windows()) {
            if (window["label"] == "assist") return window["xid"].get<std::uint64_t>();
        }
        return 0;
    }

    // The popup hidden, the selection in the window left dismissed: the shield, once it shows
    // (it may not on a loaded desktop before the wait ends), is sent away.
    void dismiss_shield() {
        json seen;
        if (wait_view("shield", seen, 3s)) {
            EXPECT_EQ(action("dismiss")["ok"], true);
        }
        ASSERT_TRUE(eventually([&] { return popup_hidden(); }, 10s)) << view().dump();
    }

    // Until the account's groups have come to the agent for the worker's group list: the dashboard
    // was asked for them, and the answer had a moment to arrive, so that the picker then opens at
    // once.
    void await_group_list() {
        ASSERT_TRUE(eventually(
            [&] {
                for (const RecordedRequest& request : gateway().requests())
                    if (request.listener == "dashboard" && request.path.ends_with("/workspace"))
                        return true;
                return false;
            },
            15s))
            << paths_asked();
        std::this_thread::sleep_for(1s);
    }

    // Opened from a hidden popup with the shortcut: the picker's window's sizes at each of its
    // maps since the press (none when the picker never opened, or a notice came in its place
    // each time).
    std::vector<WindowRect> picker_maps(const MapRecorder& maps) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::size_t before = maps.maps().size();
            press_shortcut("ctrl+alt+e");
            json seen;
            const bool shown = eventually(
                [&] {
                    seen = view();
                    return seen.is_object() &&
                           (seen["kind"] == "picker" ||
                            (seen["kind"] == "toast" && seen["tone"] == "error"));
                },
                20s);
            if (shown && seen["kind"] == "picker" &&
                eventually([&] { return maps.maps().size() > before; }, 20s)) {
                const std::vector<WindowRect> all = maps.maps();
                return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
            }
            if (!popup_hidden()) (void)action("close");
            EXPECT_TRUE(eventually([&] { return popup_hidden(); }, 10s));
        }
        return {};
    }

    // The view's card as the page lays it out, in the page (a page scrolled under a window still
    // too small for it counts no less): left, top, right and bottom, the far edges rounded up;
    // none while the page shows no card.
    std::optional<std::array<int, 4>> card_box() {
        try {
            const json box = driver_->script(
                "assist",
                "const card = document.getElementById('content').firstElementChild;"
                "if (!card) return null;"
                "const box = card.getBoundingClientRect();"
                "return [Math.floor(box.left + scrollX), Math.floor(box.top + scrollY),"
                "        Math.ceil(box.right + scrollX), Math.ceil(box.bottom + scrollY)];");
            if (!box.is_array() || box.size() != 4) return std::nullopt;
            return std::array<int, 4>{box[0].get<int>(), box[1].get<int>(), box[2].get<int>(),
                                      box[3].get<int>()};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The corner of the card farthest from the window's origin.
    std::optional<std::pair<int, int>> card_corner() {
        const auto box = card_box();
        if (!box) return std::nullopt;
        return std::pair<int, int>{(*box)[2], (*box)[3]};
    }

    // Under a compositor the popup shows its card and nothing around it: every pixel of its window
    // farther than the card's shadow reaches (3 px) is clear, up to the window's square edge,
    // where a wider shadow or a background would show as a grey frame. The card's own middle is
    // opaque (the page has drawn it).
    void expect_clear_around_card(const std::string& what) {
        std::size_t shown = 0;
        EXPECT_TRUE(eventually(
            [&] {
                const auto box = card_box();
                const WindowPixels own = window_pixels(popup_xid());
                if (!box || own.argb.empty()) return false;
                const auto [left, top, right, bottom] = *box;
                const auto alpha = [&](int x, int y) {
                    return own.argb[static_cast<std::size_t>(y * own.width + x)] >> 24;
                };
                const int middle_x = (left + right) / 2;
                const int middle_y = (top + bottom) / 2;
                if (middle_x >= own.width || middle_y >= own.height ||
                    alpha(middle_x, middle_y) != 255)
                    return false;
                shown = 0;
                for (int y = 0; y < own.height; ++y) {
                    for (int x = 0; x < own.width; ++x) {
                        const int out_x = std::max({left - x, x - (right - 1), 0});
                        const int out_y = std::max({top - y, y - (bottom - 1), 0});
                        if (std::max(out_x, out_y) > 3 && alpha(x, y) != 0) ++shown;
                    }
                }
                return shown == 0;
            },
            10s))
            << what << ": " << shown << " pixels show around the card";
    }

    // The popup's window takes the size of the view it shows, smaller as well as larger than the
    // one before (the test desktop's scale is 1). This desktop composites nothing, so a clear
    // pixel would show black: the window is opaque and as large as the view's card (within a
    // pixel), never larger than the kind's own size, with no black edge and no scroll bar.
    void expect_popup_size(const std::string& what, int width, int height) {
        WindowRect seen;
        std::string card_size = "none";
        const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
        EXPECT_TRUE(eventually(
            [&] {
                seen = popup_on_screen();
                const std::optional<std::pair<int, int>> card = card_corner();
                if (!card) return false;
                card_size = std::to_string(card->first) + "x" + std::to_string(card->second);
                return near(seen.width, card->first) && near(seen.height, card->second);
            },
            10s))
            << what << ": the popup is " << text_of(seen) << ", its card " << card_size;
        EXPECT_LE(seen.width, width) << what;
        EXPECT_LE(seen.height, height) << what;
        std::size_t black = 0;
        EXPECT_TRUE(eventually([&] { return (black = black_on_edges(seen)) == 0; }, 10s))
            << what << ": " << black << " black pixels on the popup's edges";
        screen_shot(what, seen);
        const json scroll = driver_->script(
            "assist",
            "const root = document.documentElement;"
            "return root.scrollWidth <= innerWidth && root.scrollHeight <= innerHeight;");
        EXPECT_EQ(scroll, true) << what << ": the page scrolls";
    }

    std::filesystem::path prefs_file() const {
        return std::filesystem::path(config_.path()) / "velmir" / "assist.json";
    }

    TempFolder config_;
    AgentDriver::Options options_;
    std::unique_ptr<AgentDriver> driver_;
    // The user's own clipboard content, served until another program takes the clipboard.
    std::unique_ptr<DesktopChild> seed_;
};

// The popup's web process ends while the picker waits for a group (a crash, the memory limit):
// the flow lives in the agent, so the page loaded anew shows the picker again, and the pick
// from it encrypts and pastes as before.
TEST_F(AssistOnTheDesktop, APopupWhosePageIsLoadedAnewCarriesOnItsFlow) {
    TestWindow window({.title = "Reloaded", .x = 160, .y = 140, .accessible = true});
    const std::string text = "Meet at 10:00";
    window.activate();
    window.focus("entry");
    window.set_text("entry", text);
    json seen;
    bool picked = false;
    for (int attempt = 0; attempt < kAttempts && !picked; ++attempt) {
        window.activate();
        window.select("entry", 0, static_cast<int>(text.size()));
        if (!shortcut_until("ctrl+alt+e", "picker", seen)) continue;
        driver_->wait_for("assist", "document.querySelector('#content .picker') !== null");
        driver_->script("assist", "window.velmirOldPage = true; return true;");
        ASSERT_GE(driver_->kill_web_processes(), 1u);
        // Loaded anew, the page asks for the view and draws the same picker.
        driver_->wait_for("assist",
                          "window.velmirOldPage !== true && "
                          "document.querySelector('#content .picker') !== null");
        ASSERT_TRUE(wait_view("picker", seen)) << seen.dump();
        EXPECT_EQ(action("pick", kFinance)["ok"], true);
        picked = eventually(
            [&] {
                seen = view();
                return window.text("entry") != text ||
                       (seen.is_object() && seen["kind"] == "toast" && seen["tone"] == "error");
            },
            20s);
    }
    ASSERT_TRUE(picked) << view().dump();
    const std::string replaced = window.text("entry");
    ASSERT_TRUE(replaced.starts_with("VEL:")) << replaced << " / " << seen.dump();
    const json opened = gateway().call({{"op", "open_token"}, {"token", replaced}});
    EXPECT_EQ(text_of_b64url(opened["plaintext"]), text);
    ASSERT_TRUE(wait_view("toast", seen, 5s)) << seen.dump();
    EXPECT_EQ(seen["title"], "Encrypted") << seen.dump();
}

// A Wayland session runs the agent through XWayland, whose display sees only the programs that
// run through it too: Desktop Assist is not started there, says it is not running, and Settings
// says why in one sentence.
class AssistInAWaylandSession : public AssistOnTheDesktop {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        add_account_and_group();
        options_.environment = {"XDG_CONFIG_HOME=" + config_.path(), "XDG_SESSION_TYPE=wayland",
                                "WAYLAND_DISPLAY=wayland-0"};
        start_agent(options_);
        set_up_device();
    }
};

TEST_F(AssistInAWaylandSession, ItIsNotStartedAndSettingsSaysWhy) {
    const json status = driver_->value("assist_set", {{"enabled", "true"}});
    EXPECT_EQ(status["enabled"], true) << status.dump();
    EXPECT_EQ(status["running"], false) << status.dump();
    EXPECT_EQ(status["shortcuts"], false) << status.dump();
    EXPECT_EQ(status["supported"], false) << status.dump();
    EXPECT_TRUE(children_with_argument(driver_->agent_pid(), "--velmir-selection-probe").empty());

    // The page started before the sign-in: loaded again, it shows the signed-in view. The old
    // page stays until the new one replaces it, and on a loaded machine its tabs can still be
    // there to click: the waits are for the new page.
    driver_->script("main",
                    "window.velmirOldPage = true; setTimeout(() => location.reload(), 0);"
                    " return true;");
    const std::string settings_tab = "document.querySelector('[data-tab=\"settings\"]')";
    driver_->wait_for(
        "main", "window.velmirOldPage !== true && " + settings_tab + "?.offsetParent != null");
    driver_->script("main", settings_tab + ".click(); return true;");
    driver_->wait_for("main", "!document.querySelector('#assist-warning').hidden");
    EXPECT_EQ(
        driver_->script("main", "return document.querySelector('#assist-warning').textContent;"),
        "Desktop Assist works only in an X11 session; this desktop runs Wayland.");
    EXPECT_EQ(driver_->script("main", "return document.querySelector('#assist-chip').textContent;"),
              "Unavailable");
    driver_->script("main",
                    "document.querySelector('#assist-warning').scrollIntoView({block: 'center'});"
                    " return true;");
    driver_->capture("main", shots_folder() + "/settings-wayland.png");
}

// The worker alone, with nobody signed in and a popup that shows nothing.
struct NobodySignedIn : agent::assist::AssistCores {
    agent::account::CurrentUser current_user() override {
        return {agent::account::CurrentUser::State::None, {}};
    }
    velmir::Result<std::vector<agent::assist::AssistProject>, agent::engine_client::CommandError>
    load_groups() override {
        return agent::engine_client::command_error(
            agent::engine_client::AgentErrorCode::not_signed_in);
    }
    velmir::Result<SecureString, agent::engine_client::CommandError> encrypt(
        const SecureString&, const std::string&) override {
        return agent::engine_client::command_error(
            agent::engine_client::AgentErrorCode::not_signed_in);
    }
    velmir::Result<agent::assist::DecryptedText, agent::engine_client::CommandError> decrypt(
        const SecureString&) override {
        return agent::engine_client::command_error(
            agent::engine_client::AgentErrorCode::not_signed_in);
    }
};
// Desktop Assist on; whether the worker ran and then ended.
struct SwitchedOn : agent::assist::AssistPrefsPort {
    agent::assist::WorkerPrefs prefs() override { return {true, false, {}}; }
    void block_program(const std::string&) override {}
    void disable() override {}
    void set_running(bool running) override {
        if (running) ran = true;
        if (!running && ran) ended = true;
    }
    void set_shortcuts(bool) override {}
    std::atomic<bool> ran{false};
    std::atomic<bool> ended{false};
};
struct NoPopup : agent::assist::PopupWindow {
    void prepare() override {}
    void present(agent::assist::ViewKind, const agent::assist::PopupPlacement&) override {}
    void hide() override {}
    void open_settings() override {}
};

// A worker whose start report came after the set-up stopped waiting for it (a loaded machine)
// gets no command: it ends as soon as it runs, and the agent's end waits for it (which before
// waited for ever for a worker that was never told to stop).
TEST(AssistWorkerOnTheDesktop, AWorkerThatReportedLateEndsAtOnce) {
    TestDesktop::shared();
    auto prefs = std::make_shared<SwitchedOn>();
    auto hub = std::make_shared<agent::assist::AssistHub>(prefs);
    // The worker is held before its report until the set-up has stopped waiting for it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    agent::assist::WorkerStart start;
    start.hub = hub;
    start.cores = std::make_shared<NobodySignedIn>();
    start.popup = std::make_shared<NoPopup>();
    // This test program knows nothing of the probe process; the agent's does.
    start.probe_program = agent_driver_program();
    start.before_report = [released] { released.wait(); };
    const bool in_time = agent::assist::start_assist_worker(std::move(start), 0ms);
    release.set_value();
    EXPECT_FALSE(in_time);
    EXPECT_TRUE(eventually([&] { return prefs->ended.load(); }, 60s));
    // The agent's end, on a thread of its own: a stop that never comes leaves it waiting.
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread([hub, stopped] {
        hub->stop_worker();
        stopped->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "a late worker was never stopped";
}

// Another program reading a program's windows through the accessibility bus, as a screen reader
// does, with the library's cache emptied before each pass: every read is answered by that
// program's own toolkit, until the object goes. Not by switching the cache off: the library then
// asks the program for an object's states while it dispatches that program's focus events,
// waiting on the dispatch it is in, and the reader hangs for good once a probe listens for them.
class WindowReader {
  public:
    explicit WindowReader(pid_t pid) : thread_([this, pid] { read_until_stopped(pid); }) {}
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;
    ~WindowReader() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t answers() const { return answers_.load(); }

  private:
    void read_until_stopped(pid_t pid) {
        // One connection for the test program, on a context of its own that only the reader of the
        // moment runs: the list of programs follows the bus's news of programs coming and going.
        static GMainContext* const context = [] {
            GMainContext* made = g_main_context_new();
            if (atspi_init() > 1) return static_cast<GMainContext*>(nullptr);
            atspi_set_main_context(made);
            atspi_set_timeout(200, 300);
            return made;
        }();
        if (context == nullptr) return;
        while (!stop_) {
            while (g_main_context_iteration(context, FALSE)) {
            }
            AtspiAccessible* desktop = atspi_get_desktop(0);
            const gint programs = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < programs && !stop_; ++i) {
                AtspiAccessible* program = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                if (program == nullptr) continue;
                if (atspi_accessible_get_process_id(program, nullptr) == static_cast<guint>(pid)) {
                    atspi_accessible_clear_cache(program);
                    read_tree(program, 6);
                }
                g_object_unref(program);
            }
            g_object_unref(desktop);
        }
    }

    void read_tree(AtspiAccessible* node, int depth) {
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_name(node, &error);
        if (error == nullptr) ++answers_;
        g_clear_error(&error);
        g_free(name);
        (void)atspi_accessible_get_role(node, nullptr);
        if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) g_object_unref(states);
        if (depth == 0) return;
        const gint children = atspi_accessible_get_child_count(node, nullptr);
        for (gint i = 0; i < std::min(children, 16) && !stop_; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                read_tree(child, depth - 1);
                g_object_unref(child);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> answers_{0};
    std::thread thread_;
};

// The agent's end while its windows are being read by another program and selections elsewhere
// keep the worker's probes busy: with the toolkit's accessibility bridge on, as on a user's
// desktop, the bridge answers on the toolkit's thread while the probes run in the probe process,
// and the agent ends with exit code 0 and no sanitizer report, time after time.
TEST_F(AssistOnTheDesktop, TheAgentEndsCleanlyWhileItsWindowsAreReadAndSelectionsProbed) {
    ASSERT_EQ(driver_->quit(), 0);
    driver_.reset();
    TestWindow window({.title = "Busy", .x = 160, .y = 140, .accessible = true});
    window.set_text("entry", "Meet at 10:00 and again at 11:00");
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        start_agent(options_);
        ASSERT_EQ(driver_->value("assist_set", {{"enabled", "true"}})["running"], true);
        window.activate();
        window.focus("entry");
        const WindowReader reader(driver_->agent_pid());
        ASSERT_TRUE(eventually([&] { return reader.answers() > 0; }, 30s));
        auto ended = std::async(std::launch::async, [&] { return driver_->quit(); });
        for (int step = 0; ended.wait_for(0ms) != std::future_status::ready; ++step) {
            window.select("entry", step % 8, 12 + step % 8);
        }
        EXPECT_EQ(ended.get(), 0);
        driver_.reset();
    }
}

TEST_F(AssistOnTheDesktop, ASelectionIsEncryptedInPlaceAndItsTokenReadOnACard) {
    TestWindow window({.title = "Notes", .x = 160, .y = 140, .accessible = true});
    const std::string text = "  Meet at 10:00 ";
    json seen;
    const std::string replaced = encrypt_in_place(window, text, "picker.png", seen);
    ASSERT_FALSE(replaced.empty()) << "never pasted; the popup shows " << seen.dump();
    // The token between the selection's own blank margins, and nothing else of the text left.
    ASSERT_TRUE(replaced.starts_with("  VEL:") && replaced.ends_with(" ")) << replaced;
    const std::string token = replaced.substr(2, replaced.size() - 3);
    const json opened = gateway().call({{"op", "open_token"}, {"token", token}});
    EXPECT_EQ(text_of_b64url(opened["plaintext"]), "Meet at 10:00");
    EXPECT_EQ(opened["groupId"], kFinance);
    ASSERT_TRUE(wait_view("toast", seen, 5s)) << seen.dump();
    EXPECT_EQ(seen["title"], "Encrypted") << seen.dump();
    expect_popup_size("the notice", 360, 104);
    shot("toast-encrypted.png");
    // The user's own clipboard is back, and the paste went through the window's own Ctrl+V.
    EXPECT_TRUE(eventually(
        [] { return TestDesktop::shared().read_clipboard() == "what the user copied"; }));
    const auto keys = window.keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ctrl+v"), keys.end());

    // The token, selected, reads back on a card; nothing is pasted.
    window.select("entry", 2, 2 + static_cast<int>(token.size()));
    ASSERT_TRUE(shortcut_until("ctrl+alt+d", "card", seen)) << seen.dump();
    EXPECT_EQ(seen["text"], "Meet at 10:00");
    EXPECT_EQ(seen["group"], "Finance");
    EXPECT_EQ(window.text("entry"), replaced);
    expect_popup_size("the card", 360, 250);
    shot("card.png");

    // The card's Copy puts the plaintext on the clipboard, kept off clipboard managers.
    EXPECT_EQ(action("copy")["ok"], true);
    EXPECT_TRUE(
        eventually([] { return TestDesktop::shared().read_clipboard() == "Meet at 10:00"; }));
    ASSERT_TRUE(wait_view("card", seen));
    EXPECT_EQ(seen["copied"], true);
    EXPECT_EQ(TestDesktop::shared().read_clipboard("x-kde-passwordManagerHint"), "secret");

    // Another window in front takes the card away.
    TestWindow other({.title = "Other", .x = 700, .y = 500, .accessible = true});
    other.activate();
    EXPECT_TRUE(eventually([&] { return popup_hidden(); }, 10s));
}

// How many encryptions the loop below runs: VELMIR_ASSIST_ROUNDS when set (30 or more on the
// release programs, whose speed meets the window manager's refocus at other moments), else a few.
int encryption_rounds() {
    const char* chosen = std::getenv("VELMIR_ASSIST_ROUNDS");
    const int rounds = chosen != nullptr ? std::atoi(chosen) : 0;
    return rounds > 0 ? rounds : 3;
}

// Encryption after encryption in the same window, the person never leaving it: every token is
// pasted in place with the "Encrypted" notice and the person's clipboard put back, never a notice
// that they left.
TEST_F(AssistOnTheDesktop, EveryEncryptionInARowIsPastedWhereThePersonStayed) {
    TestWindow window({.title = "Minutes", .x = 160, .y = 140, .accessible = true});
    const int rounds = encryption_rounds();
    int pasted = 0;
    std::vector<std::string> notices;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("encryption " + std::to_string(round + 1));
        const std::string text = "Meet at 10:" + std::to_string(10 + round % 50);
        json seen;
        bool picked = false;
        for (int attempt = 0; attempt < kAttempts && !picked; ++attempt) {
            window.activate();
            window.focus("entry");
            window.set_text("entry", text);
            window.select("entry", 0, static_cast<int>(text.size()));
            seed_ = TestDesktop::shared().seed_clipboard("what the user copied");
            ASSERT_TRUE(eventually(
                [] { return TestDesktop::shared().read_clipboard() == "what the user copied"; }));
            if (!shortcut_until("ctrl+alt+e", "picker", seen)) continue;
            picked = action("pick", kFinance)["ok"] == true;
        }
        ASSERT_TRUE(picked) << "no picker; the popup shows " << seen.dump();
        ASSERT_TRUE(eventually(
            [&] {
                seen = view();
                return seen.is_object() && seen["kind"] == "toast";
            },
            20s))
            << "no notice; the popup shows " << seen.dump();
        if (seen["title"] != "Encrypted") {
            notices.push_back(std::to_string(round + 1) + ": " + seen.dump());
            continue;
        }
        ++pasted;
        const std::string replaced = window.text("entry");
        EXPECT_TRUE(replaced.starts_with("VEL:")) << replaced;
        EXPECT_TRUE(eventually(
            [] { return TestDesktop::shared().read_clipboard() == "what the user copied"; }));
    }
    std::printf("pasted %d of %d encryptions\n", pasted, rounds);
    RecordProperty("pasted", pasted);
    RecordProperty("encryptions", rounds);
    std::string all;
    for (const std::string& notice : notices) all += notice + "\n";
    EXPECT_EQ(pasted, rounds) << all;
}

// Each view in turn, smaller after larger and larger after smaller: the popup's window always
// ends at the size of the view it shows. On the way, the entry changes while "Encrypting…" (the
// gateway's answer held): the token is only copied, with a notice that says so.
TEST_F(AssistOnTheDesktop, EachViewTakesItsOwnSizeAndAChangedSelectionIsOnlyCopied) {
    TestWindow window({.title = "Draft", .x = 160, .y = 140, .accessible = true});
    const std::string text = " Meet at 10:00";
    window.activate();
    window.focus("entry");
    window.set_text("entry", text);
    window.select("entry", 0, static_cast<int>(text.size()));
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    expect_popup_size("the shield", 216, 44);
    EXPECT_EQ(action("menu")["ok"], true);
    ASSERT_TRUE(wait_view("menu", seen)) << seen.dump();
    expect_popup_size("the menu", 252, 254);
    EXPECT_EQ(action("menu_back")["ok"], true);
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    expect_popup_size("the shield after the menu", 216, 44);

    bool busy = false;
    std::size_t asked_before = 0;
    for (int attempt = 0; attempt < kAttempts && !busy; ++attempt) {
        window.activate();
        window.select("entry", 0, static_cast<int>(text.size()));
        if (!shortcut_until("ctrl+alt+e", "picker", seen)) continue;
        expect_popup_size("the picker", 320, 392);
        // The engine's next request to the gateway (the group's key) is answered only later.
        gateway().script_one({{"route", true}, {"hold", true}});
        asked_before = engine_requests();
        EXPECT_EQ(action("pick", kFinance)["ok"], true);
        busy = wait_view("busy", seen);
    }
    ASSERT_TRUE(busy) << "no busy view; the popup shows " << seen.dump();
    EXPECT_EQ(seen["label"], "Encrypting\u2026");
    expect_popup_size("the busy view after the picker", 240, 56);
    // Its spinner turns until the answer comes, and a picture needs the page to hold still.
    driver_->script("assist", "for (const a of document.getAnimations()) a.pause(); return true;");
    shot("busy.png");

    // The entry changes only once the engine's request is held: released before it came, the
    // answer would not be held at all.
    ASSERT_TRUE(eventually([&] { return engine_requests() > asked_before; }, 15s)) << paths_asked();
    window.set_text("entry", "Meet at 11:00");
    EXPECT_GE(gateway().call({{"op", "release"}})["released"].get<int>(), 1);
    ASSERT_TRUE(eventually(
        [&] {
            seen = view();
            return seen.is_object() && seen["kind"] == "toast";
        },
        20s))
        << seen.dump();
    EXPECT_EQ(seen["tone"], "error");
    EXPECT_EQ(seen["title"], "Encrypted, but not pasted") << seen.dump();
    EXPECT_EQ(seen["message"],
              "The selection changed, so nothing was replaced. The token is copied: paste it "
              "with Ctrl+V.");
    expect_popup_size("the notice after the busy view", 360, 104);
    shot("toast-not-pasted.png");
    EXPECT_EQ(window.text("entry"), "Meet at 11:00");
    std::string token;
    ASSERT_TRUE(eventually([&] {
        token = TestDesktop::shared().read_clipboard().value_or("");
        return token.starts_with(" VEL:");
    })) << "the token with the selection's margin: "
        << token;
    token.erase(0, 1);
    const json opened = gateway().call({{"op", "open_token"}, {"token", token}});
    EXPECT_EQ(text_of_b64url(opened["plaintext"]), "Meet at 10:00");
    EXPECT_EQ(opened["groupId"], kFinance);

    // The copied token, pasted by hand and selected, reads back on the larger card.
    window.set_text("entry", token);
    window.select("entry", 0, static_cast<int>(token.size()));
    ASSERT_TRUE(shortcut_until("ctrl+alt+d", "card", seen)) << seen.dump();
    EXPECT_EQ(seen["text"], "Meet at 10:00");
    expect_popup_size("the card after the notice", 360, 250);
    EXPECT_EQ(action("close")["ok"], true);
}

// A desktop that composites (a compositing manager started for the test) shows the popup's
// clear parts through, and they would still take the pointer from the window under them: the
// window takes only its card's area there too, from the first frame the picker shows, and a click
// just below the card reaches the window below. Once the compositor ends, the window, opaque
// now, keeps to its card.
TEST_F(AssistOnTheDesktop, WithACompositorThePopupTakesOnlyItsCardsArea) {
    constexpr const char* kCompositor = "/usr/bin/xcompmgr";
    if (::access(kCompositor, X_OK) != 0)
        GTEST_FAIL() << "this test needs a compositing manager: " << kCompositor
                     << " (scripts/setup.sh installs it)";
    TestWindow window({.title = "Composited", .x = 160, .y = 140, .accessible = true});
    const std::string text = "Meet at 10:00";
    json seen;
    {
        DesktopChild compositor({kCompositor}, {});
        const auto marked = [&] {
            return driver_->script("assist",
                                   "return document.documentElement.hasAttribute("
                                   "'data-opaque-window');");
        };
        select_in_entry(window, text, 0, static_cast<int>(text.size()));
        ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
        EXPECT_TRUE(eventually([&] { return marked() == false; }, 10s));
        await_group_list();
        // The card's own size, and a picture of it.
        const auto expect_card_size = [&](const std::string& what, int width, int height) {
            WindowRect shown;
            std::string card_size = "none";
            EXPECT_TRUE(eventually(
                [&] {
                    shown = popup_on_screen();
                    const auto card = card_corner();
                    if (!card) return false;
                    card_size = std::to_string(card->first) + "x" + std::to_string(card->second);
                    return shown.width == card->first && shown.height == card->second;
                },
                10s))
                << what << " is " << text_of(shown) << ", its card " << card_size;
            EXPECT_LE(shown.width, width) << what;
            EXPECT_LE(shown.height, height) << what;
            expect_clear_around_card(what);
            composited_shot(what + " with a compositor");
        };
        expect_card_size("the shield", 216, 44);
        EXPECT_EQ(action("menu")["ok"], true);
        ASSERT_TRUE(wait_view("menu", seen)) << seen.dump();
        expect_card_size("the menu", 252, 254);
        EXPECT_EQ(action("menu_back")["ok"], true);
        ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();

        dismiss_shield();
        const MapRecorder maps(popup_xid());
        const std::vector<WindowRect> mapped = picker_maps(maps);
        ASSERT_FALSE(mapped.empty()) << "no picker; the popup shows " << view().dump();
        expect_card_size("the picker", 320, 392);
        const auto card = card_corner();
        ASSERT_TRUE(card);
        EXPECT_EQ(mapped.front().width, card->first) << text_of(mapped.front());
        EXPECT_EQ(mapped.front().height, card->second) << text_of(mapped.front());

        // Just below the card, over the test window: the click is the test window's, which
        // takes the focus from the picker.
        const WindowRect picker = popup_on_screen();
        ASSERT_LT(picker.height, 392) << "the picker's card fills its kind's whole size";
        const int x = picker.x + picker.width / 2;
        const int y = picker.y + picker.height + 6;
        const WindowRect below = x_geometry(window.xid());
        ASSERT_TRUE(below.contains(x, y)) << text_of(below) << " does not hold " << x << "," << y;
        ASSERT_EQ(active_window(), popup_xid());
        ASSERT_EQ(
            run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                .status,
            0);
        EXPECT_TRUE(eventually([&] { return active_window() == window.xid(); }, 10s))
            << "the click went to " << active_window();
        EXPECT_TRUE(eventually([&] { return popup_hidden(); }, 10s)) << view().dump();
    }
    // (The click left the keyboard in the text view under the card.)
    select_in_entry(window, text, 0, 4);
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    EXPECT_EQ(action("menu")["ok"], true);
    ASSERT_TRUE(wait_view("menu", seen)) << seen.dump();
    expect_popup_size("the menu after the compositor", 252, 254);
    EXPECT_EQ(action("close")["ok"], true);
}

// On a machine busy on every core, the picker opened again and again from a hidden popup: its
// window is mapped each time at the size of its card, never first at the picker's whole size
// around a box the page has yet to draw.
TEST_F(AssistOnTheDesktop, OnABusyMachineThePickerIsMappedAtItsCardsSize) {
    if (std::getenv("VELMIR_BUSY_MACHINE") == nullptr)
        GTEST_SKIP() << "it loads every core: CTest runs it alone, as velmir_assist_busy_machine";
    TestWindow window({.title = "Busy", .x = 160, .y = 140, .accessible = true});
    const std::string text = "Meet at 10:00";
    select_in_entry(window, text, 0, static_cast<int>(text.size()));
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    await_group_list();
    const MapRecorder maps(popup_xid());
    const auto load = busy_on_every_core();
    constexpr int kOpens = 8;
    int measured = 0;
    std::string wrong;
    for (int open = 0; open < kOpens; ++open) {
        SCOPED_TRACE("open " + std::to_string(open + 1));
        select_in_entry(window, text, 0, static_cast<int>(text.size()));
        dismiss_shield();
        const std::vector<WindowRect> mapped = picker_maps(maps);
        if (mapped.empty()) continue;
        ++measured;
        std::optional<std::pair<int, int>> card;
        EXPECT_TRUE(eventually([&] { return (card = card_corner()).has_value(); }, 10s));
        if (card && (mapped.front().width != card->first || mapped.front().height != card->second))
            wrong += std::to_string(open + 1) + ": mapped at " + text_of(mapped.front()) +
                     ", its card " + std::to_string(card->first) + "x" +
                     std::to_string(card->second) + "\n";
        EXPECT_EQ(mapped.size(), 1U) << "mapped again while it showed";
        EXPECT_EQ(action("close")["ok"], true);
        ASSERT_TRUE(eventually([&] { return popup_hidden(); }, 20s)) << view().dump();
    }
    std::printf("%d of %d picker openings measured\n", measured, kOpens);
    EXPECT_GE(measured, kOpens / 2);
    EXPECT_EQ(wrong, "");
}

// The shield stands by its selection's window, not above every window: another program's window
// raised over it (without taking the focus, as a program raises itself) ends above the shield,
// and the selection's window, brought back to the front, takes the shield above it again.
TEST_F(AssistOnTheDesktop, AnotherProgramsWindowRaisedOverTheShieldEndsAboveIt) {
    TestWindow other({.title = "Other", .x = 260, .y = 160, .accessible = true});
    TestWindow window({.title = "Selection", .x = 160, .y = 140, .accessible = true});
    const std::string text = "Meet at 10:00";
    select_in_entry(window, text, 0, static_cast<int>(text.size()));
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    expect_popup_size("the shield", 216, 44);
    const std::uint64_t shield = popup_xid();
    const auto place_of = [](std::uint64_t xid) {
        const std::vector<std::uint64_t> order = stacking_order();
        const auto found = std::find(order.begin(), order.end(), xid);
        return found == order.end() ? -1 : static_cast<int>(found - order.begin());
    };
    const auto order_text = [] {
        std::string listed;
        for (const std::uint64_t xid : stacking_order()) listed += std::to_string(xid) + " ";
        return listed;
    };
    ASSERT_TRUE(eventually([&] { return place_of(shield) > place_of(window.xid()); }, 10s))
        << order_text();
    ASSERT_TRUE(eventually([&] { return place_of(shield) > place_of(other.xid()); }, 10s))
        << order_text();

    ASSERT_EQ(run_tool({"xdotool", "windowraise", std::to_string(other.xid())}).status, 0);
    EXPECT_TRUE(eventually([&] { return place_of(other.xid()) > place_of(shield); }, 10s))
        << "the shield " << shield << " stays above " << other.xid() << ": " << order_text();
    EXPECT_EQ(active_window(), window.xid());
    // The shield is still up, its selection unchanged: it only went under the raised window.
    EXPECT_EQ(view()["kind"], "shield");
    EXPECT_FALSE(popup_hidden());

    window.activate();
    EXPECT_TRUE(eventually(
        [&] {
            return place_of(shield) > place_of(window.xid()) &&
                   place_of(shield) > place_of(other.xid());
        },
        10s))
        << order_text();
    EXPECT_EQ(action("close")["ok"], true);
}

// The shield's buttons clicked as a hand clicks them, after resting on them until the tooltip
// shows (its window mapped on the X server) or at once: every click on the main button opens the
// picker. The shield leaves the keyboard focus in the program in front; the menu takes it.
TEST_F(AssistOnTheDesktop, EveryClickOnTheShieldOpensThePicker) {
    TestWindow window({.title = "Clicked", .x = 160, .y = 140, .accessible = true});
    const std::string text = "Meet at 10:00";
    constexpr int kClicks = 6;
    int opened = 0;
    std::string lost;
    // Once the shield shows at the size of its card: the middle of one of its parts on screen.
    const auto shield_part = [&](const std::string& selector) {
        std::pair<int, int> at{-1, -1};
        EXPECT_TRUE(eventually(
            [&] {
                const WindowRect popup = popup_on_screen();
                const std::optional<std::pair<int, int>> card = card_corner();
                if (!card || std::abs(popup.width - card->first) > 1 ||
                    std::abs(popup.height - card->second) > 1)
                    return false;
                const json middle = driver_->script(
                    "assist", "const part = document.querySelector('#content " + selector +
                                  "');"
                                  "if (!part) return null;"
                                  "const box = part.getBoundingClientRect();"
                                  "return [Math.round(box.left + box.width / 2),"
                                  "        Math.round(box.top + box.height / 2)];");
                if (!middle.is_array()) return false;
                at = {popup.x + middle[0].get<int>(), popup.y + middle[1].get<int>()};
                return true;
            },
            10s))
            << selector;
        return at;
    };
    for (int click = 0; click < kClicks; ++click) {
        const bool rest = click % 2 == 0;
        SCOPED_TRACE(std::string(rest ? "rested" : "quick") + " click " + std::to_string(click));
        ASSERT_EQ(run_tool({"xdotool", "mousemove", "1500", "900"}).status, 0);
        ASSERT_TRUE(eventually([] { return shown_tooltips().empty(); }, 10s));
        select_in_entry(window, text, 0, static_cast<int>(text.size()));
        json seen;
        ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
        const auto [x, y] = shield_part(".shield-main");
        ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).status,
                  0);
        if (rest) {
            ASSERT_TRUE(eventually([] { return !shown_tooltips().empty(); }, 15s))
                << "no tooltip over the shield";
        }
        ASSERT_EQ(run_tool({"xdotool", "click", "1"}).status, 0);
        // "Loading your groups…" may come first.
        const bool moved_on = eventually(
            [&] {
                seen = view();
                return seen.is_object() && seen["kind"] != "shield" && seen["kind"] != "busy";
            },
            15s);
        if (moved_on && seen["kind"] == "picker") {
            ++opened;
        } else {
            lost += std::to_string(click) + (rest ? " rested: " : " quick: ") + seen.dump() + ", " +
                    std::to_string(shown_tooltips().size()) + " tooltip(s)\n";
        }
        if (!popup_hidden()) (void)action("close");
        ASSERT_TRUE(eventually([&] { return popup_hidden() || view()["kind"] == "shield"; }, 10s));
    }
    EXPECT_EQ(opened, kClicks) << lost;

    // The menu, clicked open from the shield, takes the keyboard: Escape goes back.
    select_in_entry(window, text, 0, static_cast<int>(text.size()));
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    const auto [x, y] = shield_part(".shield-more");
    ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                  .status,
              0);
    ASSERT_TRUE(wait_view("menu", seen)) << seen.dump();
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& shown : driver_->windows())
                if (shown["label"] == "assist") return shown["focused"] == true;
            return false;
        },
        10s));
    ASSERT_EQ(run_tool({"xdotool", "key", "Escape"}).status, 0);
    EXPECT_TRUE(wait_view("shield", seen)) << seen.dump();
}

// The shield's grip clicked rather than dragged, as a hand often does: the press asks for a move
// that the agent takes up only after the release. No move starts then: the popup stays where it
// is, and the window manager holds neither the pointer nor the keyboard (the shortcut opens the
// picker). Dragged, the grip moves the popup until it is let go.
TEST_F(AssistOnTheDesktop, AClickOnTheShieldsGripMovesNothingAndADragMovesIt) {
    TestWindow window({.title = "Grip", .x = 160, .y = 140, .accessible = true});
    const std::string text = "some words";
    select_in_entry(window, text, 0, static_cast<int>(text.size()));
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    expect_popup_size("the shield", 216, 44);
    const WindowRect before = popup_on_screen();
    const json grip = driver_->script(
        "assist",
        "const box = document.querySelector('#content .grip').getBoundingClientRect();"
        "return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];");
    ASSERT_TRUE(grip.is_array()) << grip.dump();
    const int x = before.x + grip[0].get<int>();
    const int y = before.y + grip[1].get<int>();
    const auto mouse_to = [](int to_x, int to_y) {
        ASSERT_EQ(
            run_tool({"xdotool", "mousemove", std::to_string(to_x), std::to_string(to_y)}).status,
            0);
    };
    mouse_to(x, y);
    ASSERT_EQ(run_tool({"xdotool", "click", "1"}).status, 0);
    mouse_to(x + 300, y + 200);
    window.activate();
    window.select("entry", 0, static_cast<int>(text.size()));
    ASSERT_TRUE(shortcut_until("ctrl+alt+e", "picker", seen)) << seen.dump();
    EXPECT_EQ(action("close")["ok"], true);
    select_in_entry(window, text, 0, static_cast<int>(text.size()));
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    const WindowRect kept = popup_on_screen();
    EXPECT_EQ(kept.x, before.x) << text_of(kept);
    EXPECT_EQ(kept.y, before.y) << text_of(kept);

    // Held down, the grip drags the popup along, step by step, until the move has begun.
    mouse_to(x, y);
    ASSERT_EQ(run_tool({"xdotool", "mousedown", "1"}).status, 0);
    int step = 0;
    const bool follows = eventually(
        [&] {
            step = std::min(step + 10, 200);
            mouse_to(x + step, y + step / 2);
            return popup_on_screen().x > before.x;
        },
        15s);
    mouse_to(x + 200, y + 100);
    ASSERT_EQ(run_tool({"xdotool", "mouseup", "1"}).status, 0);
    ASSERT_TRUE(follows) << text_of(popup_on_screen());
    // The move began where the pointer was when the window manager took it up, and ended with
    // the release: the pointer moving on alone takes the popup no farther than the release did.
    mouse_to(x + 500, y + 400);
    EXPECT_FALSE(eventually(
        [&] {
            const WindowRect now = popup_on_screen();
            return now.x > before.x + 200 || now.y > before.y + 100;
        },
        2s))
        << text_of(popup_on_screen());
}

// A window manager held still (as on a loaded desktop) answers the popup's resize only after the
// page drew the next view in the window still at the size of the one before, and focused its
// first entry there: the window ends at the size of the new view's card all the same.
TEST_F(AssistOnTheDesktop, ThePopupEndsAtItsCardsSizeWhenItsWindowGrowsLate) {
    TestWindow window({.title = "Late", .x = 160, .y = 140, .accessible = true});
    select_in_entry(window, "some words", 0, 4);
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    expect_popup_size("the shield", 216, 44);
    const pid_t manager = TestDesktop::shared().window_manager();
    bool drawn = false;
    {
        const HeldStill held(manager);
        ASSERT_TRUE(held.stopped());
        EXPECT_EQ(action("menu")["ok"], true);
        drawn = wait_view("menu", seen);
        if (drawn) {
            // Drawn in the shield's window, and measured (the page's size observers run before
            // the next frame's callbacks).
            driver_->wait_for("assist",
                              "document.querySelector('#content .menu') !== null && "
                              "innerHeight < document.querySelector('#content .menu')"
                              ".getBoundingClientRect().height");
            driver_->script("assist",
                            "await new Promise((done) => requestAnimationFrame(() => "
                            "requestAnimationFrame(done))); return true;");
        }
    }
    ASSERT_TRUE(drawn) << seen.dump();
    expect_popup_size("the menu drawn before its window grew", 252, 254);
    EXPECT_EQ(action("close")["ok"], true);
}

TEST_F(AssistOnTheDesktop, ABlockedProgramGetsNothingUntilItIsUnblocked) {
    TestWindow window({.title = "Blocked", .x = 160, .y = 140, .accessible = true});
    select_in_entry(window, "some words", 0, 4);

    // A selection gets the shield beside it, and the shield's menu names the program.
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    EXPECT_EQ(seen["mode"], "encrypt");
    expect_popup_size("the shield", 216, 44);
    shot("shield.png");
    EXPECT_EQ(action("menu")["ok"], true);
    ASSERT_TRUE(wait_view("menu", seen)) << seen.dump();
    ASSERT_TRUE(seen["app"].is_string()) << seen.dump();
    const std::string app = seen["app"];
    expect_popup_size("the menu", 252, 254);
    shot("menu.png");

    EXPECT_EQ(action("block_app")["ok"], true);
    ASSERT_TRUE(wait_view("toast", seen)) << seen.dump();
    EXPECT_EQ(seen["title"], "Turned off in " + app) << seen.dump();
    expect_popup_size("the notice", 360, 104);
    shot("toast-blocked.png");
    json written;
    ASSERT_TRUE(eventually([&] {
        written = json::parse(read_file(prefs_file()), nullptr, false);
        return written.is_object() && !written["blocked_apps"].empty();
    })) << read_file(prefs_file());
    ASSERT_EQ(written["blocked_apps"].size(), 1U) << written.dump();
    const std::string program = written["blocked_apps"][0];
    EXPECT_EQ(driver_->value("assist_prefs")["blocked_apps"],
              nlohmann::ordered_json::array({program}));

    // The shortcut does nothing there now, however long one waits.
    ASSERT_TRUE(eventually([&] { return popup_hidden(); }, 10s));
    window.activate();
    window.select("entry", 0, 4);
    press_shortcut("ctrl+alt+e");
    for (int tick = 0; tick < 8; ++tick) {
        std::this_thread::sleep_for(250ms);
        EXPECT_TRUE(popup_hidden());
    }
    EXPECT_EQ(window.text("entry"), "some words");

    // Unblocked, the shield is back and the shortcut opens the picker.
    const json status = driver_->value("assist_unblock", {{"app", program}});
    EXPECT_EQ(status["blocked_apps"], json::array());
    EXPECT_EQ(json::parse(read_file(prefs_file()))["blocked_apps"], json::array());
    window.activate();
    window.select("entry", 0, 4);
    EXPECT_TRUE(wait_view("shield", seen)) << seen.dump();
    EXPECT_TRUE(shortcut_until("ctrl+alt+e", "picker", seen)) << seen.dump();
    EXPECT_EQ(action("close")["ok"], true);
}

// Where no tray host runs (none does on this desktop) and the Dock is off, Desktop Assist is the
// way back to a closed main window. Turned off from the popup's menu, it takes that way with it:
// the main window shows again rather than leave the agent running with nothing to reach it by.
TEST_F(AssistOnTheDesktop, TurnedOffFromThePopupItBringsTheClosedMainWindowBack) {
    const auto main_window = [&] {
        for (const auto& window : driver_->windows())
            if (window["label"] == "main") return json(window);
        return json();
    };
    ASSERT_EQ(driver_->value("assist_prefs")["dock"], false);
    ASSERT_TRUE(close_window(main_window()["xid"].get<std::uint64_t>()));
    ASSERT_TRUE(eventually([&] { return main_window()["visible"] == false; }, 20s))
        << driver_->windows().dump();

    TestWindow window({.title = "Notes", .x = 160, .y = 140, .accessible = true});
    select_in_entry(window, "some words", 0, 4);
    json seen;
    ASSERT_TRUE(wait_view("shield", seen)) << seen.dump();
    EXPECT_EQ(action("menu")["ok"], true);
    ASSERT_TRUE(wait_view("menu", seen)) << seen.dump();
    // Still there to be turned off: the main window stays hidden.
    EXPECT_EQ(main_window()["visible"], false);
    EXPECT_EQ(action("disable")["ok"], true);
    ASSERT_TRUE(wait_view("toast", seen)) << seen.dump();
    EXPECT_EQ(seen["title"], "Desktop Assist is off");
    EXPECT_TRUE(eventually([&] { return main_window()["visible"] == true; }, 20s))
        << driver_->windows().dump();
    EXPECT_EQ(driver_->value("assist_prefs")["enabled"], false);
}

// Signed out, either shortcut gets the sign-in notice beside the mouse, wherever the mouse is (a
// shortcut has no selection to stand beside); near the screen's corner it comes above it.
TEST_F(AssistOnTheDesktop, SignedOutAShortcutAsksToSignInBesideTheMouse) {
    ASSERT_EQ(driver_->run("logout")["ok"], true);
    struct Case {
        std::string keys;
        int x;
        int y;
    };
    const Case cases[] = {{"ctrl+alt+d", 420, 310}, {"ctrl+alt+e", 1890, 1060}};
    TestWindow window({.title = "Signed out", .x = 160, .y = 140, .accessible = true});
    window.activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(
            run_tool({"xdotool", "mousemove", std::to_string(c.x), std::to_string(c.y)}).status, 0);
        json seen;
        bool shown = false;
        // A loaded machine can miss the probe's answer to a press, as in shortcut_until.
        for (int attempt = 0; attempt < kAttempts && !shown; ++attempt) {
            press_shortcut(c.keys);
            shown = eventually(
                [&] {
                    seen = view();
                    return seen.is_object() && seen["kind"] == "toast" &&
                           seen["title"] == "Sign in to Velmir" && !popup_hidden() &&
                           toast_beside(c.x, c.y);
                },
                15s);
        }
        ASSERT_TRUE(shown) << seen.dump() << " " << driver_->windows().dump();
        EXPECT_EQ(seen["tone"], "error");
        EXPECT_EQ(seen["message"], "Open Velmir and sign in, then try again.");
        shot("toast-sign-in-" + c.keys + ".png");
    }
}

// Ctrl+Alt+E taken first by another program: Desktop Assist runs with Ctrl+Alt+D alone and says
// its shortcuts are not all its own; once the other program lets go, turning Desktop Assist on
// again takes them.
TEST_F(AssistOnTheDesktop, AShortcutAnotherProgramHoldsIsReported) {
    TestWindow window({.title = "Held", .x = 160, .y = 140, .accessible = true});
    window.activate();
    window.focus("entry");
    window.set_text("entry", "Meet at 10:00");
    // Turned off, the shortcuts reach the program in front again. (Turned off and on at once,
    // the worker would see only the last state and take nothing afresh.)
    auto turn_off = [&] {
        ASSERT_EQ(driver_->value("assist_set", {{"enabled", "false"}})["running"], true);
        ASSERT_TRUE(eventually(
            [&] {
                window.activate();
                press_shortcut("ctrl+alt+d");
                const auto keys = window.keys();
                return std::find(keys.begin(), keys.end(), "ctrl+alt+d") != keys.end();
            },
            15s));
    };
    turn_off();
    {
        const HeldShortcut other("e");
        ASSERT_EQ(driver_->value("assist_set", {{"enabled", "true"}})["running"], true);
        // Ctrl+Alt+D is heard (the worker has taken what it could): not a token.
        window.activate();
        window.select("entry", 0, 4);
        json seen;
        // "Nothing selected" is a loaded machine missing the probe's answer: pressed again.
        bool heard = false;
        for (int attempt = 0; attempt < kAttempts && !heard; ++attempt) {
            heard =
                shortcut_until("ctrl+alt+d", "toast", seen) && seen["title"] != "Nothing selected";
        }
        ASSERT_TRUE(heard) << seen.dump();
        EXPECT_EQ(seen["title"], "Couldn't decrypt") << seen.dump();
        const json status = driver_->value("assist_prefs");
        EXPECT_EQ(status["running"], true) << status.dump();
        EXPECT_EQ(status["shortcuts"], false) << status.dump();
        turn_off();
    }
    ASSERT_EQ(driver_->value("assist_set", {{"enabled", "true"}})["running"], true);
    EXPECT_TRUE(eventually([&] { return driver_->value("assist_prefs")["shortcuts"] == true; }))
        << driver_->value("assist_prefs").dump();
}

// A program that shares nothing with the accessibility bus: with the copy fallback on, the
// selection is copied through the clipboard with the window's own Ctrl+C, encrypted and pasted
// back, and the user's clipboard is put back.
TEST_F(AssistOnTheDesktop, TheCopyFallbackEncryptsInAWindowWithoutAccessibility) {
    ASSERT_EQ(driver_->value("assist_set", {{"copyFallback", "true"}})["running"], true);
    TestWindow window({.title = "Plain", .x = 160, .y = 140, .accessible = false});
    const std::string text = "Meet at 10:00 ";
    json seen;
    const std::string replaced = encrypt_in_place(window, text, "picker-fallback.png", seen);
    ASSERT_FALSE(replaced.empty()) << "never pasted; the popup shows " << seen.dump();
    ASSERT_TRUE(replaced.starts_with("VEL:") && replaced.ends_with(" ")) << replaced;
    const json opened =
        gateway().call({{"op", "open_token"}, {"token", replaced.substr(0, replaced.size() - 1)}});
    EXPECT_EQ(text_of_b64url(opened["plaintext"]), "Meet at 10:00");
    ASSERT_TRUE(wait_view("toast", seen, 5s)) << seen.dump();
    EXPECT_EQ(seen["title"], "Encrypted") << seen.dump();
    EXPECT_TRUE(eventually(
        [] { return TestDesktop::shared().read_clipboard() == "what the user copied"; }));
    const auto keys = window.keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ctrl+c"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ctrl+v"), keys.end());
}

// A program that draws its own password field says what it is over the bus only, and copies from
// it like from any text: with the copy fallback on, the shortcut there sends no Ctrl+C, leaves the
// user's clipboard alone and says why.
TEST_F(AssistOnTheDesktop, TheCopyFallbackLeavesAPasswordFieldAlone) {
    ASSERT_EQ(driver_->value("assist_set", {{"copyFallback", "true"}})["running"], true);
    TestWindow window({.title = "Own password field", .x = 160, .y = 140, .accessible = true});
    window.command({{"cmd", "role"}, {"widget", "view"}, {"role", "password"}});
    window.activate();
    window.focus("view");
    window.set_text("view", "hunter2 is the password");
    json seen;
    bool refused = false;
    std::vector<std::string> keys;
    // A loaded machine can miss the bus's answer to a press, as in shortcut_until.
    for (int attempt = 0; attempt < kAttempts && !refused; ++attempt) {
        window.activate();
        window.select("view", 0, 7);
        seed_ = TestDesktop::shared().seed_clipboard("what the user copied");
        ASSERT_TRUE(eventually(
            [] { return TestDesktop::shared().read_clipboard() == "what the user copied"; }));
        (void)window.keys();
        press_shortcut("ctrl+alt+e");
        refused = eventually(
            [&] {
                seen = view();
                return seen.is_object() && seen["kind"] == "toast" &&
                       seen["title"] == "This is a password field";
            },
            15s);
        if (!refused) (void)action("close");
    }
    ASSERT_TRUE(refused) << seen.dump();
    EXPECT_EQ(seen["tone"], "error");
    EXPECT_EQ(seen["message"],
              "Velmir never copies from password fields. Select other text, then try again.");
    expect_popup_size("the notice", 360, 104);
    shot("toast-password-field.png");
    keys = window.keys();
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "ctrl+c"), keys.end());
    EXPECT_EQ(TestDesktop::shared().read_clipboard(), "what the user copied");
}

// With the toolkit's accessibility bridge on and another program reading the agent's own windows
// over the bus, as a screen reader does, a selection elsewhere is encrypted in place while the
// reading goes on; the agent ends with exit code 0 and no sanitizer report (TearDown).
TEST_F(AssistOnTheDesktop, ASelectionIsEncryptedWhileAnotherProgramReadsTheAgent) {
    TestWindow window({.title = "Read aloud", .x = 160, .y = 140, .accessible = true});
    const WindowReader reader(driver_->agent_pid());
    ASSERT_TRUE(eventually([&] { return reader.answers() > 0; }, 30s));
    json seen;
    const std::string replaced = encrypt_in_place(window, "Meet at 10:00", "picker-read.png", seen);
    ASSERT_TRUE(replaced.starts_with("VEL:")) << replaced << " " << seen.dump();
    const json opened = gateway().call({{"op", "open_token"}, {"token", replaced}});
    EXPECT_EQ(text_of_b64url(opened["plaintext"]), "Meet at 10:00");
    const std::uint64_t read_so_far = reader.answers();
    EXPECT_TRUE(eventually([&] { return reader.answers() > read_so_far; }, 10s));
}

// The probe process killed under the agent: another takes its place, and a selection is found
// and encrypted as before.
TEST_F(AssistOnTheDesktop, AKilledProbeProcessIsReplacedAndSelectionsAreStillFound) {
    const pid_t first = probe_process();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    TestWindow window({.title = "After", .x = 160, .y = 140, .accessible = true});
    json seen;
    const std::string replaced =
        encrypt_in_place(window, "Meet at 10:00", "picker-replaced.png", seen);
    ASSERT_TRUE(replaced.starts_with("VEL:")) << replaced << " " << seen.dump();
    const pid_t second = probe_process();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

// The agent killed outright has no orderly end to stop its probe process: the process goes all
// the same, and leaves nothing running on the desktop.
TEST_F(AssistOnTheDesktop, TheProbeProcessEndsWithAKilledAgent) {
    pid_t probe = 0;
    ASSERT_TRUE(eventually([&] { return (probe = probe_process()) > 0; }, 15s));
    ASSERT_EQ(kill(driver_->agent_pid(), SIGKILL), 0);
    EXPECT_EQ(driver_->quit(), -1);
    driver_.reset();
    // Another process became its parent: it is gone, or that parent has yet to reap it.
    EXPECT_TRUE(eventually([&] { return process_ended(probe); }, 10s));
}

}  // namespace
}  // namespace velmir::test
