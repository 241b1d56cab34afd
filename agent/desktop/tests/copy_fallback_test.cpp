#include "desktop/copy_fallback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/served_window.hpp"
#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using test::ServedWindow;
using test::TestWindow;
using test::WorkerThreadLayers;

class CopyFallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clipboard = make_x11_clipboard_owner();
        keys = make_xtest_key_input(*layers.display);
        ASSERT_NE(clipboard, nullptr);
        ASSERT_NE(keys, nullptr);
    }

    // `probe`'s answer once the focus change has reached it through the bus.
    FocusSecrecy secrecy_once(SelectionProbe* probe, FocusSecrecy wanted) {
        return layers.settled([&] { return probe->focus_secrecy(); }, wanted);
    }

    // A copy from `window` that `probe`'s answer stops for `why`: no key reaches the window, and
    // the clipboard stays the user's, with its owner.
    void expect_refused(SelectionProbe* probe, TestWindow& window, CopyFailure why) {
        (void)window.keys();
        auto users = layers.desktop.seed_clipboard("the user's clipboard");
        const auto owner = layers.desktop.clipboard_owner();
        EXPECT_EQ(copy_selection_via_clipboard(*clipboard, *keys, probe), why);
        EXPECT_EQ(layers.desktop.clipboard_owner(), owner);
        EXPECT_EQ(layers.desktop.read_clipboard(), "the user's clipboard");
        EXPECT_EQ(window.keys(), std::vector<std::string>{});
    }

    WorkerThreadLayers& layers = WorkerThreadLayers::shared();
    std::unique_ptr<ClipboardOwner> clipboard;
    std::unique_ptr<KeyInput> keys;
};

TEST_F(CopyFallbackTest, AProgramWithoutAccessibilityGivesItsSelectionByCopy) {
    TestWindow window({.title = "No accessibility", .x = 150, .y = 150, .accessible = false});
    window.focus("entry");
    window.set_text("entry", "copy me: Meet at 10:00");
    window.select("entry", 9, 22);
    // Nothing for the probe to find: the window shares nothing with the bus.
    EXPECT_FALSE(layers.probe->probe_focused_selection({}).has_value());

    // Nor anything to say of the focus: the copy goes on.
    EXPECT_EQ(layers.probe->focus_secrecy(), FocusSecrecy::Unknown);

    auto users = layers.desktop.seed_clipboard("the user's clipboard");
    const auto copied = copy_selection_via_clipboard(*clipboard, *keys, layers.probe.get());
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(std::string_view(*copied), "Meet at 10:00");
    EXPECT_EQ(layers.desktop.read_clipboard(), "the user's clipboard");
}

TEST_F(CopyFallbackTest, AProgramThatIgnoresTheCopyGivesNothingAndTheClipboardStays) {
    TestWindow window({.title = "Ignores copies", .x = 150, .y = 150, .accessible = false});
    // A password entry refuses to copy.
    window.focus("password");
    window.set_text("password", "not to be copied");
    window.select("password", 0, 6);
    auto users = layers.desktop.seed_clipboard("still the user's");
    const auto owner = layers.desktop.clipboard_owner();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(copy_selection_via_clipboard(*clipboard, *keys, layers.probe.get()),
              CopyFailure::NotCopied);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 750ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(layers.desktop.clipboard_owner(), owner);
    EXPECT_EQ(layers.desktop.read_clipboard(), "still the user's");
}

// Programs that draw their own password fields copy from them like from any text, and say what
// they are only through the bus: a text view whose accessible role is a password text, and a
// button inside such a view, whose Ctrl+C reaches the view around it. The copy asks first and
// sends no key; the same window's ordinary text is copied as before.
TEST_F(CopyFallbackTest, NothingIsCopiedFromWhatTheBusCallsAPasswordField) {
    TestWindow window({.title = "Own password fields", .x = 150, .y = 150});
    window.command({{"cmd", "role"}, {"widget", "view"}, {"role", "password"}});
    window.command({{"cmd", "role"}, {"widget", "doc"}, {"role", "password"}});
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"text view",
         [&] {
             window.focus("view");
             window.set_text("view", "hunter2 is the password");
             window.select("view", 0, 7);
         }},
        {"inside one",
         [&] {
             // Straight from the entry to the button, so that the answer is the button's.
             window.select("doc", 5, 11);
             window.focus("inner");
         }},
    };
    for (SelectionProbe* probe : {static_cast<SelectionProbe*>(layers.probe.get()),
                                  static_cast<SelectionProbe*>(layers.process.get())}) {
        // Each password case starts from ordinary text, so that the answer shows the probe
        // followed the focus.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            window.focus("entry");
            ASSERT_EQ(secrecy_once(probe, FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);
            c.arrange();
            ASSERT_EQ(secrecy_once(probe, FocusSecrecy::Password), FocusSecrecy::Password);
            expect_refused(probe, window, CopyFailure::PasswordField);
        }

        window.focus("entry");
        window.set_text("entry", "copy me: Meet at 10:00");
        window.select("entry", 9, 22);
        EXPECT_EQ(secrecy_once(probe, FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);
        auto users = layers.desktop.seed_clipboard("the user's clipboard");
        const auto copied = copy_selection_via_clipboard(*clipboard, *keys, probe);
        ASSERT_TRUE(copied.ok());
        EXPECT_EQ(std::string_view(*copied), "Meet at 10:00");
    }
}

// A program on a loaded bus that does not say what its focused element is (its password field
// here, whose role query fails): no key is sent, and the clipboard stays the user's. Once the
// program answers for an ordinary element, the copy goes ahead.
TEST_F(CopyFallbackTest, NothingIsCopiedFromAFieldThatDoesNotSayWhatItIs) {
    ServedWindow served;
    TestWindow& window = served.window();
    window.set_text("password", "hunter2 is the password");
    window.select("password", 0, 7);
    served.answer_role("password", ServedWindow::Answer::Error);
    for (SelectionProbe* probe : {static_cast<SelectionProbe*>(layers.probe.get()),
                                  static_cast<SelectionProbe*>(layers.process.get())}) {
        window.focus("entry");
        ASSERT_EQ(secrecy_once(probe, FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);
        window.focus("password");
        ASSERT_EQ(secrecy_once(probe, FocusSecrecy::Unanswered), FocusSecrecy::Unanswered);
        expect_refused(probe, window, CopyFailure::SecrecyUnanswered);

        // This program copies nothing, but the keys reach it.
        window.focus("entry");
        ASSERT_EQ(secrecy_once(probe, FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);
        EXPECT_EQ(copy_selection_via_clipboard(*clipboard, *keys, probe), CopyFailure::NotCopied);
        EXPECT_EQ(window.keys(), std::vector<std::string>{"ctrl+c"});
    }
}

}  // namespace
}  // namespace velmir::desktop
