// The worker thread on the test desktop: real selections in a GTK window, the real shortcuts,
// clipboard and synthesized paste; the cores and the popup window are the test's stand-ins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assist/assist_hub.hpp"
#include "assist/assist_runner.hpp"
#include "test_desktop.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::run_tool;
using test::TestDesktop;
using test::TestWindow;

const std::string kGroup = "0f0e0d0c-0b0a-4998-8877-665544332211";
const std::string kToken = "VEL:1:" + std::string(22, 'A') + ":" + std::string(22, 'B') +
                           ":ct:" + std::string(16, 'c') + ":" + std::string(22, 'D');

struct Cores : AssistCores {
    std::mutex mutex;
    bool signed_in = true;
    std::vector<std::string> encrypted;

    CurrentUser current_user() override {
        std::lock_guard lock(mutex);
        if (!signed_in) return {};
        return {CurrentUser::State::SignedIn, "user-1"};
    }
    Result<std::vector<AssistProject>, CommandError> load_groups() override {
        return std::vector<AssistProject>{{"Project", {{kGroup, "Team", "APPROVED", true}}}};
    }
    Result<SecureString, CommandError> encrypt(const SecureString& text,
                                               const std::string&) override {
        std::lock_guard lock(mutex);
        encrypted.emplace_back(text.data(), text.size());
        return SecureString(kToken);
    }
    Result<DecryptedText, CommandError> decrypt(const SecureString& token) override {
        if (std::string_view(token.data(), token.size()) != kToken)
            return engine_client::command_error_from_code("bad_token");
        return DecryptedText{SecureString("Meet at 10:00"), kGroup};
    }
};

// Preferences in memory: on, no copy fallback.
struct MemoryPrefs : AssistPrefsPort {
    std::mutex mutex;
    WorkerPrefs now{true, false, {}};
    bool is_running = false;
    bool has_shortcuts = false;
    WorkerPrefs prefs() override {
        std::lock_guard lock(mutex);
        return now;
    }
    void block_program(const std::string& name) override {
        std::lock_guard lock(mutex);
        now.blocked_apps.push_back(name);
    }
    void disable() override {
        std::lock_guard lock(mutex);
        now.enabled = false;
    }
    void set_running(bool running) override {
        std::lock_guard lock(mutex);
        is_running = running;
    }
    void set_shortcuts(bool shortcuts) override {
        std::lock_guard lock(mutex);
        has_shortcuts = shortcuts;
    }
    bool running() {
        std::lock_guard lock(mutex);
        return is_running;
    }
    bool shortcuts() {
        std::lock_guard lock(mutex);
        return has_shortcuts;
    }
};

struct NoWindow : PopupWindow {
    void present(ViewKind, const PopupPlacement&) override {}
    void hide() override {}
    void open_settings() override {}
};

class AssistDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        TestDesktop::shared();
        prefs = std::make_shared<MemoryPrefs>();
        hub = std::make_shared<AssistHub>(prefs);
        cores = std::make_shared<Cores>();
        WorkerStart start{hub, cores, std::make_shared<NoWindow>(), getpid()};
        ASSERT_TRUE(start_assist_worker(start));
        ASSERT_TRUE(eventually([] { return prefs->running(); }, 10s));
    }

    static std::string shown() { return view_json(hub->board().read()); }
    static bool shows(const std::string& prefix) {
        return eventually([&] { return shown().starts_with(prefix); }, 10s);
    }
    static void press(const std::string& keys) {
        ASSERT_EQ(run_tool({"xdotool", "key", "--clearmodifiers", keys}).status, 0);
    }

    static inline std::shared_ptr<MemoryPrefs> prefs;
    static inline std::shared_ptr<AssistHub> hub;
    static inline std::shared_ptr<Cores> cores;
};

TEST_F(AssistDesktop, EncryptsTheSelectionInPlaceAndDecryptsItOntoACard) {
    TestDesktop& desktop = TestDesktop::shared();
    EXPECT_TRUE(prefs->shortcuts());
    TestWindow window;
    window.set_text("entry", "  Meet at 10:00 ");
    window.focus("entry");
    window.select("entry", 0, 16);
    auto seeded = desktop.seed_clipboard("the user's own");
    ASSERT_TRUE(shows(R"({"kind":"shield","mode":"encrypt"})")) << shown();

    press("ctrl+alt+e");
    ASSERT_TRUE(shows(R"({"kind":"picker")")) << shown();
    hub->send(AssistCommand{AssistCommandKind::Pick, kGroup});
    ASSERT_TRUE(shows(R"({"kind":"toast","tone":"ok","title":"Encrypted")")) << shown();
    EXPECT_EQ(window.text("entry"), "  " + kToken + " ");
    EXPECT_EQ(cores->encrypted, std::vector<std::string>{"Meet at 10:00"});
    EXPECT_EQ(desktop.read_clipboard(), "the user's own");
    desktop.screenshot("/work/wt/shots/assist-flow/toast-encrypted.png");

    window.focus("entry");
    window.select("entry", 0, static_cast<int>(kToken.size()) + 3);
    press("ctrl+alt+d");
    ASSERT_TRUE(shows(R"({"kind":"card","text":"Meet at 10:00","group":"Team","copied":false})"))
        << shown();
    hub->send(AssistCommand{AssistCommandKind::Copy, {}});
    ASSERT_TRUE(shows(R"({"kind":"card","text":"Meet at 10:00","group":"Team","copied":true})"));
    EXPECT_EQ(desktop.read_clipboard(), "Meet at 10:00");

    TestWindow third({.title = "third", .x = 800, .y = 500});
    third.activate();
    ASSERT_TRUE(shows(R"({"kind":"hidden"})")) << shown();
}

TEST_F(AssistDesktop, SignedOutTheShortcutSaysSignIn) {
    TestWindow window;
    window.set_text("entry", "Meet at 10:00");
    window.focus("entry");
    window.select("entry", 0, 4);
    {
        std::lock_guard lock(cores->mutex);
        cores->signed_in = false;
    }
    press("ctrl+alt+d");
    EXPECT_TRUE(shows(R"({"kind":"toast","tone":"error","title":"Sign in to Velmir")")) << shown();
    std::lock_guard lock(cores->mutex);
    cores->signed_in = true;
}

}  // namespace
}  // namespace velmir::agent::assist
