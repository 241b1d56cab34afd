/*
 * Checks synthetic keyboard input against a live X display: modifiers still held are waited for
 * and then released, and copy and paste keystrokes arrive in the focused window. Key state is read
 * back over a separate connection and the typed keys from a test window, so the effects are seen
 * from outside the object under test.
 */
#include "desktop/key_input.hpp"

// Before Xlib, whose macros (None among them) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>

#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using test::run_tool;
using test::WorkerThreadLayers;

// Whether the display has the key down, asked on a connection of the test's own.
bool key_down(KeySym symbol) {
    Display* x = XOpenDisplay(nullptr);
    char keys[32] = {};
    XQueryKeymap(x, keys);
    const KeyCode key = XKeysymToKeycode(x, symbol);
    XCloseDisplay(x);
    // The keymap holds one bit per keycode, eight to a byte: keycode 50 is bit 2 of byte 6.
    return (keys[key / 8] & (1 << (key % 8))) != 0;
}

class KeyInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keys = make_xtest_key_input(*WorkerThreadLayers::shared().display);
        ASSERT_NE(keys, nullptr);
    }
    std::unique_ptr<KeyInput> keys;
};

TEST_F(KeyInputTest, ModifiersTheUserHoldsAreWaitedForThenReleased) {
    // Nothing held: nothing to wait for.
    auto started = std::chrono::steady_clock::now();
    keys->release_modifier_keys();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);

    ASSERT_EQ(run_tool({"xdotool", "keydown", "alt", "keydown", "shift"}).status, 0);
    ASSERT_TRUE(key_down(XK_Alt_L));
    started = std::chrono::steady_clock::now();
    // Nothing lets the keys go meanwhile, so the call waits about a second before it releases them
    // itself.
    keys->release_modifier_keys();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(key_down(XK_Alt_L));
    EXPECT_FALSE(key_down(XK_Shift_L));
}

TEST_F(KeyInputTest, CopyAndPasteReachTheWindowInFrontAsFourEvents) {
    test::TestWindow window({.title = "Keys", .x = 250, .y = 200, .accessible = true});
    window.focus("entry");
    // Takes away keys reported so far, so that they cannot end up in the list compared below.
    window.keys();
    EXPECT_EQ(keys->send_copy_keystroke(), 4);
    EXPECT_EQ(keys->send_paste_keystroke(), 4);
    std::vector<std::string> seen;
    const std::vector<std::string> expected = {"ctrl+c", "ctrl+v"};
    EXPECT_TRUE(test::eventually([&] {
        for (const auto& key : window.keys()) seen.push_back(key);
        return seen.size() >= expected.size();
    }));
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(key_down(XK_Control_L));
}

}  // namespace
}  // namespace velmir::desktop
