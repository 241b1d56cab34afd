#include "desktop/copy_fallback.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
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

    auto users = layers.desktop.seed_clipboard("the user's clipboard");
    const auto copied = copy_selection_via_clipboard(*clipboard, *keys);
    ASSERT_TRUE(copied.has_value());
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
    EXPECT_FALSE(copy_selection_via_clipboard(*clipboard, *keys).has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 750ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(layers.desktop.clipboard_owner(), owner);
    EXPECT_EQ(layers.desktop.read_clipboard(), "still the user's");
}

}  // namespace
}  // namespace velmir::desktop
