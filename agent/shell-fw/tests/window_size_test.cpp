// A fixed-size window resized by its program, under a real window manager (openbox): whatever
// order of grows and shrinks the program asks for, the X server ends with the window at the last
// size asked, as xwininfo reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "test_desktop.hpp"

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// The client window's own size as the X server holds it (not its frame's).
LogicalSize x_size(std::uint64_t xid) {
    const test::WindowRect rect = test::x_geometry(xid);
    return {rect.width, rect.height};
}

std::string text_of(LogicalSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A panel as the agent makes its floating windows: no frame, not resizable by the user, kept
// above, no taskbar entry, focusable.
WindowSettings fixed_panel(LogicalSize size) {
    WindowSettings panel;
    panel.label = "second";
    panel.page = "index.html";
    panel.title = "Fixed panel";
    panel.inner_size = size;
    panel.visible = true;
    panel.resizable = false;
    panel.maximizable = false;
    panel.minimizable = false;
    panel.decorations = false;
    panel.transparent = true;
    panel.always_on_top = true;
    panel.taskbar = false;
    panel.shadow = false;
    return panel;
}

TEST(WindowSize, FixedSizeWindowEndsAtEachAskedSizeUnderAWindowManager) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    const auto window_manager = test::start_window_manager();
    ASSERT_TRUE(window_manager);

    struct Case {
        const char* what;
        std::vector<int> heights;  // asked one right after the other; the last must hold
        // Each asked in its own turn of the event loop (while the window manager may still be
        // answering the one before), rather than all before the loop runs again.
        bool one_by_one = false;
    };
    const std::vector<Case> cases = {
        {"grow", {420}},
        {"shrink", {260}},
        {"shrink right after a grow", {480, 230}},
        {"grow right after a shrink", {210, 500}},
        {"the same size again", {500, 500}},
        {"back and forth", {300, 520, 200, 400, 250}},
        {"back and forth, one by one", {300, 520, 200, 400, 250}, true},
        {"shrink right after a grow, one by one", {520, 210}, true},
        {"shrink to the start after a grow", {520, 340}},
    };
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
        ASSERT_TRUE(handle.create_window(fixed_panel({340, 340})));
        auto panel = handle.get_window("second");
        ASSERT_TRUE(panel);
        ASSERT_TRUE(wait_until([&] {
            auto visible = panel->is_visible();
            return visible && *visible && panel->native_handle().ok();
        }));
        const std::uint64_t xid = *panel->native_handle();
        ASSERT_TRUE(wait_until([&] {
            return x_size(xid) == LogicalSize{340, 340};
        })) << text_of(x_size(xid));

        for (const Case& c : cases) {
            for (const int height : c.heights) {
                panel->set_inner_size({340, height});
                if (c.one_by_one) (void)panel->outer_size();
            }
            const LogicalSize wanted{340, c.heights.back()};
            EXPECT_TRUE(wait_until([&] { return x_size(xid) == wanted; }, 10s))
                << c.what << ": " << text_of(x_size(xid)) << " instead of " << text_of(wanted);
            // The toolkit's own idea of the window agrees with the server's.
            EXPECT_TRUE(wait_until([&] {
                auto outer = panel->outer_size();
                return outer && *outer == PhysicalSize{wanted.width, wanted.height};
            })) << c.what;
        }

        // The user (here, another client asking the window manager) still cannot resize it.
        ASSERT_EQ(
            test::run_tool({"xdotool", "windowsize", std::to_string(xid), "600", "600"}).status, 0);
        (void)test::run_tool({"xdotool", "sync"});
        EXPECT_EQ(x_size(xid), (LogicalSize{340, 340}));
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
