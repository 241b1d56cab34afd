// A transparent window on a desktop that does not composite (an X server with no compositing
// manager, as under many lightweight window managers): it is opaque there, and its page knows it;
// once a compositor starts it is clear again, and opaque once more when the compositor ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "test_desktop.hpp"

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;
using test::script;
using test::wait_until;

constexpr const char* kCompositor = "/usr/bin/xcompmgr";
constexpr PhysicalPosition kAt{300, 200};
constexpr LogicalSize kSize{240, 160};

WindowSettings clear_panel() {
    WindowSettings panel;
    panel.label = "second";
    panel.page = "other.html";  // nothing of its own paints its background
    panel.title = "Clear panel";
    panel.inner_size = kSize;
    panel.position = kAt;
    panel.visible = true;
    panel.resizable = false;
    panel.decorations = false;
    panel.transparent = true;
    panel.taskbar = false;
    panel.shadow = false;
    return panel;
}

bool marked(const Window& window) {
    return script(window, "return document.documentElement.hasAttribute('data-opaque-window');") ==
           "true";
}

std::string looks_told(const Window& window) {
    return script(window, "return window.looksTold ?? 0;");
}

// The page's text, the only dark ink of its own, lies well inside the window.
std::size_t black_on_edges() {
    return test::black_on_edges({kAt.x, kAt.y, kSize.width, kSize.height}, 4);
}

TEST(WindowLook, ATransparentWindowIsOpaqueWhileNothingComposites) {
    if (::access(kCompositor, X_OK) != 0)
        GTEST_FAIL() << "this test needs a compositing manager: " << kCompositor
                     << " (scripts/setup.sh installs it)";
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto made = handle.create_window(clear_panel());
        ASSERT_TRUE(made);
        const Window& panel = *made;
        // The page itself, not the blank document the view holds before it.
        ASSERT_TRUE(test::wait_for_script(
            panel, "location.href.endsWith('/other.html') && document.readyState === 'complete'"));
        // Marked from the page's start, before any script of its own ran.
        EXPECT_TRUE(marked(panel));
        script(panel,
               "window.looksTold = 0; window.addEventListener('velmir-window-look', () => "
               "window.looksTold++); return true;");
        EXPECT_TRUE(wait_until([] { return black_on_edges() == 0; }))
            << black_on_edges() << " black pixels on the window's edges";

        {
            test::DesktopChild compositor({kCompositor}, {});
            EXPECT_TRUE(wait_until([&] { return !marked(panel); }));
            EXPECT_EQ(looks_told(panel), "1");
            // A page loaded while the desktop composites is not marked.
            panel.eval("location.reload()");
            EXPECT_TRUE(wait_until([&] { return looks_told(panel) == "0"; }));
            EXPECT_FALSE(marked(panel));
            script(panel,
                   "window.looksTold = 0; window.addEventListener('velmir-window-look', () => "
                   "window.looksTold++); return true;");
        }

        EXPECT_TRUE(wait_until([&] { return marked(panel); }));
        EXPECT_EQ(looks_told(panel), "1");
        EXPECT_TRUE(wait_until([] { return black_on_edges() == 0; }))
            << black_on_edges() << " black pixels on the window's edges";
        // And a page loaded now is marked again from its start.
        panel.eval("location.reload()");
        EXPECT_TRUE(wait_until([&] { return looks_told(panel) == "0"; }));
        EXPECT_TRUE(marked(panel));
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
