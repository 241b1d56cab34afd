#include "desktop/global_hotkeys.hpp"

// Before Xlib, whose macros (None among them) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using test::run_tool;
using test::WorkerThreadLayers;

class GlobalHotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hotkeys = make_x11_global_hotkeys(*layers.display, layers.context,
                                          [this](Hotkey key) { presses.push_back(key); });
    }

    // Runs the worker's context until the shortcut `last` has come in (true), at most 10 s.
    bool came_in(Hotkey last) {
        return test::eventually(
            [&] {
                layers.run_pending();
                return !presses.empty() && presses.back() == last;
            },
            10s);
    }

    // Presses `marker`, a shortcut the test expects nowhere else, after what it sent, and runs
    // the context until the marker came in: the server delivers key events in order, so whatever
    // the keys before it set off has come in too. The marker's own press is taken off again.
    void settle(Hotkey marker) {
        xdotool({"key", marker == Hotkey::Encrypt ? "ctrl+alt+e" : "ctrl+alt+d"});
        ASSERT_TRUE(came_in(marker)) << "the marker never came in";
        presses.pop_back();
    }

    static Hotkey other_than(Hotkey key) {
        return key == Hotkey::Encrypt ? Hotkey::Decrypt : Hotkey::Encrypt;
    }

    void xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(run_tool(argv).status, 0);
    }

    WorkerThreadLayers& layers = WorkerThreadLayers::shared();
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::vector<Hotkey> presses;
};

TEST_F(GlobalHotkeysTest, EachShortcutArrivesOnceWhateverTheLockKeys) {
    ASSERT_TRUE(hotkeys->register_shortcuts());
    const struct {
        std::string lock;  // a lock key switched on around the press, or none
        std::string keys;
        Hotkey hotkey;
    } cases[] = {
        {"", "ctrl+alt+e", Hotkey::Encrypt},
        {"", "ctrl+alt+d", Hotkey::Decrypt},
        {"Num_Lock", "ctrl+alt+e", Hotkey::Encrypt},
        {"Caps_Lock", "ctrl+alt+d", Hotkey::Decrypt},
    };
    for (const auto& c : cases) {
        presses.clear();
        if (!c.lock.empty()) xdotool({"key", c.lock});
        xdotool({"key", c.keys});
        if (!c.lock.empty()) xdotool({"key", c.lock});
        settle(other_than(c.hotkey));
        EXPECT_EQ(presses, std::vector<Hotkey>{c.hotkey}) << c.lock << " " << c.keys;
    }
    // Other combinations are not ours.
    presses.clear();
    xdotool({"key", "ctrl+e", "alt+d", "ctrl+shift+x"});
    settle(Hotkey::Encrypt);
    EXPECT_TRUE(presses.empty());
}

// A wait for the front window reads the same connection's events: the key presses it does not
// wait for stay there for the shortcuts.
TEST_F(GlobalHotkeysTest, AShortcutPressedWhileTheFrontIsAwaitedStillArrives) {
    ASSERT_TRUE(hotkeys->register_shortcuts());
    std::thread press([] { (void)run_tool({"xdotool", "sleep", "0.1", "key", "ctrl+alt+e"}); });
    EXPECT_FALSE(layers.foreground->await_front([](WindowId) { return false; }, 800ms));
    press.join();
    settle(Hotkey::Decrypt);
    EXPECT_EQ(presses, std::vector<Hotkey>{Hotkey::Encrypt});
}

TEST_F(GlobalHotkeysTest, AShortcutHeldDownArrivesOnce) {
    ASSERT_TRUE(hotkeys->register_shortcuts());
    xdotool({"keydown", "ctrl+alt+e"});
    // Long enough for the server's key repeat to start.
    layers.pump(1200ms);
    xdotool({"keyup", "ctrl+alt+e"});
    settle(Hotkey::Decrypt);
    EXPECT_EQ(presses, std::vector<Hotkey>{Hotkey::Encrypt});
}

TEST_F(GlobalHotkeysTest, AShortcutAnotherProgramHoldsStaysItsWhileTheOtherWorks) {
    // Another program takes Ctrl+Alt+E first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_e), ControlMask | Mod1Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    EXPECT_FALSE(hotkeys->register_shortcuts());
    xdotool({"key", "ctrl+alt+e"});
    xdotool({"key", "ctrl+alt+d"});
    // Ctrl+Alt+D, pressed last, comes in after anything Ctrl+Alt+E could have set off.
    EXPECT_TRUE(came_in(Hotkey::Decrypt));
    EXPECT_EQ(presses, std::vector<Hotkey>{Hotkey::Decrypt});

    // Once the other program lets go, asking again takes it.
    XCloseDisplay(other);
    EXPECT_TRUE(hotkeys->register_shortcuts());
    presses.clear();
    xdotool({"key", "ctrl+alt+e"});
    settle(Hotkey::Decrypt);
    EXPECT_EQ(presses, std::vector<Hotkey>{Hotkey::Encrypt});
}

// A toolkit on another thread of the process swaps the process's X error handler for its own
// while it traps its own errors, and that handler drops the errors of connections the toolkit did
// not open: a grab refused in that moment still counts as refused, and the toolkit's handler
// never hears of it.
TEST_F(GlobalHotkeysTest, AShortcutAnotherProgramHoldsIsRefusedWhateverTheProcessErrorHandler) {
    const test::HeldShortcut other("e");
    static int toolkit_heard = 0;
    toolkit_heard = 0;
    const XErrorHandler before = XSetErrorHandler(+[](Display*, XErrorEvent*) {
        ++toolkit_heard;
        return 0;
    });
    const bool taken = hotkeys->register_shortcuts();
    XSetErrorHandler(before);
    EXPECT_FALSE(taken);
    EXPECT_EQ(toolkit_heard, 0);
}

TEST_F(GlobalHotkeysTest, GivenBackTheShortcutsReachTheProgramInFront) {
    test::TestWindow window({.title = "Hotkeys", .x = 300, .y = 300, .accessible = true});
    window.focus("entry");
    ASSERT_TRUE(hotkeys->register_shortcuts());
    xdotool({"key", "ctrl+alt+e"});
    settle(Hotkey::Decrypt);
    EXPECT_EQ(presses, std::vector<Hotkey>{Hotkey::Encrypt});
    EXPECT_TRUE(window.keys().empty());

    hotkeys->unregister_shortcuts();
    presses.clear();
    xdotool({"key", "ctrl+alt+e"});
    std::vector<std::string> seen;
    EXPECT_TRUE(test::eventually([&] {
        for (const auto& key : window.keys()) seen.push_back(key);
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"ctrl+alt+e"});
    // The window had the press, so no grab of the worker's connection took it.
    layers.run_pending();
    EXPECT_TRUE(presses.empty());
}

// The shortcut's grab makes the toolkit report that its window lost the focus, and gives it back
// only after the shortcut fired; the selection of the entry the user was typing in is read all
// the same, at the moment the shortcut is reported.
TEST_F(GlobalHotkeysTest, TheSelectionOfTheFocusedEntryIsReadWhenTheShortcutFires) {
    test::TestWindow window({.title = "Shortcut", .x = 320, .y = 260, .accessible = true});
    std::vector<std::optional<SelectionMode>> probed;
    hotkeys = make_x11_global_hotkeys(*layers.display, layers.context, [&](Hotkey) {
        const std::vector<std::string> nothing_blocked;
        const auto target = layers.probe->probe_focused_selection(nothing_blocked);
        probed.push_back(target ? std::optional(target->mode) : std::nullopt);
    });
    ASSERT_TRUE(hotkeys->register_shortcuts());
    window.activate();
    const struct {
        std::string widget;
        std::string text;
        std::string keys;
        std::optional<SelectionMode> mode;
    } cases[] = {
        {"entry", "  Meet at 10:00 ", "ctrl+alt+e", SelectionMode::Encrypt},
        {"entry", "VEL:1:abcdef", "ctrl+alt+d", SelectionMode::Decrypt},
        {"view", "a note of two\nlines", "ctrl+alt+e", SelectionMode::Encrypt},
        {"password", "secret words", "ctrl+alt+e", std::nullopt},
    };
    for (const auto& c : cases) {
        window.focus(c.widget);
        window.set_text(c.widget, c.text);
        window.select(c.widget, 0, static_cast<int>(c.text.size()));
        // The shortcut is pressed once the probe follows the focus to the widget (it reads its
        // selection, or knows the password field), which reaches it through the bus in the
        // bus's own time.
        if (c.mode) {
            ASSERT_EQ(
                layers.settled([&] { return WorkerThreadLayers::focused_selection(*layers.probe); },
                               c.text),
                c.text);
        } else {
            ASSERT_EQ(layers.settled([&] { return layers.probe->focus_secrecy(); },
                                     FocusSecrecy::Password),
                      FocusSecrecy::Password);
        }
        // Twice: the second press comes after the toolkit took the first grab's focus loss.
        for (int press = 0; press < 2; ++press) {
            probed.clear();
            layers.events.clear();
            // Held as a person holds it, until the toolkit has reported the focus loss.
            xdotool({"keydown", c.keys});
            EXPECT_TRUE(layers.wait_for(AccessEvent::FocusChanged, 10s, layers.events))
                << c.widget << ": no focus loss reported";
            layers.events.clear();
            xdotool({"keyup", c.keys});
            ASSERT_TRUE(test::eventually([&] {
                layers.run_pending();
                return !probed.empty();
            })) << c.widget;
            EXPECT_EQ(probed.front(), c.mode) << c.widget << " press " << press;
            // And the focus given back once the grab ended.
            EXPECT_TRUE(layers.wait_for(AccessEvent::FocusChanged, 10s, layers.events))
                << c.widget << ": the focus never came back";
        }
    }
}

}  // namespace
}  // namespace velmir::desktop
