// Monitors, work areas and the pointer, read from a real X server: the work area is what the
// window manager publishes on the root window (_NET_WORKAREA), and every answer is in physical
// pixels, also when the toolkit scales its windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "harness.hpp"
#include "shell-fw/screen.hpp"
#include "test_desktop.hpp"
#include "x11_root.hpp"

namespace velmir::shell_fw {
namespace {

TEST(Screen, WorkAreaIsTheWindowManagersAndPointsOffScreenHaveNoMonitor) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    ASSERT_TRUE(test::publish_work_area(40, 0, 1240, 990));
    ASSERT_TRUE(test::put_pointer(300, 200));
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto primary = primary_monitor(handle);
        ASSERT_TRUE(primary);
        EXPECT_TRUE(primary->primary);
        EXPECT_EQ(primary->bounds, (PhysicalRect{0, 0, 1280, 1024}));
        EXPECT_EQ(primary->work_area, (PhysicalRect{40, 0, 1240, 990}));
        EXPECT_DOUBLE_EQ(primary->scale, 1.0);

        struct Case {
            PhysicalPosition point;
            bool found;
        };
        for (const Case& c :
             {Case{{0, 0}, true}, Case{{1279, 1023}, true}, Case{{1280, 10}, false},
              Case{{10, 1024}, false}, Case{{-1, 10}, false}, Case{{5000, -5000}, false}}) {
            auto at = monitor_at(handle, c.point);
            EXPECT_EQ(at.ok(), c.found) << c.point.x << "," << c.point.y;
            if (!c.found) {
                EXPECT_EQ(at, ScreenError::NoMonitor);
            }
        }
        // Off the screen the nearest monitor is the only one.
        auto nearest = monitor_nearest(handle, {3000, 3000, 10, 10});
        ASSERT_TRUE(nearest);
        EXPECT_EQ(nearest->work_area, (PhysicalRect{40, 0, 1240, 990}));

        auto pointer = pointer_position(handle);
        ASSERT_TRUE(pointer);
        EXPECT_EQ(*pointer, (PhysicalPosition{300, 200}));
    });
    ASSERT_TRUE(outcome);
}

// With the toolkit scaling by 2 its own units are halves of the screen's pixels; the answers stay
// in the screen's pixels.
TEST(Screen, ScaledToolkitStillAnswersInPhysicalPixels) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    ASSERT_TRUE(test::publish_work_area(0, 30, 1280, 994));
    ASSERT_TRUE(test::put_pointer(640, 500));
    setenv("GDK_SCALE", "2", 1);
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto primary = primary_monitor(handle);
        ASSERT_TRUE(primary);
        EXPECT_DOUBLE_EQ(primary->scale, 2.0);
        EXPECT_EQ(primary->bounds, (PhysicalRect{0, 0, 1280, 1024}));
        EXPECT_EQ(primary->work_area, (PhysicalRect{0, 30, 1280, 994}));
        EXPECT_TRUE(monitor_at(handle, {1279, 1023}));
        EXPECT_EQ(*pointer_position(handle), (PhysicalPosition{640, 500}));
    });
    unsetenv("GDK_SCALE");
    ASSERT_TRUE(outcome);
}

TEST(Screen, NearestMonitorByAreaThenByDistance) {
    const std::vector<MonitorInfo> layout{
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0, false},
    };
    struct Case {
        PhysicalRect rect;
        int expected;  // index in layout
    };
    for (const Case& c : {
             Case{{100, 100, 50, 50}, 0},
             Case{{1900, 100, 100, 50}, 1},  // 20 px on the first, 80 on the second
             Case{{1860, 100, 100, 50}, 0},  // 60 on the first, 40 on the second
             Case{{1880, 100, 60, 50}, 0},   // 40 and 20
             Case{{5000, 100, 10, 10}, 1},   // off screen to the right
             Case{{-500, 2000, 10, 10}, 0},  // off screen below the left
             Case{{2000, 500, 0, 0}, 1},     // empty: the monitor holding its corner
         }) {
        const MonitorInfo* found = nearest_of(layout, c.rect);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, &layout[static_cast<std::size_t>(c.expected)])
            << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
    }
    EXPECT_EQ(nearest_of({}, {0, 0, 1, 1}), nullptr);
}

// A button held down over no window of the app (the bare desktop here, another program's window
// on a person's) is seen, each button alike, until it is let go.
TEST(Screen, AButtonHeldAnywhereIsSeenUntilItIsLetGo) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    ASSERT_TRUE(test::put_pointer(900, 800));
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        const auto held = [&](bool expected) {
            const auto answer = pointer_button_held(handle);
            return answer.ok() && *answer == expected;
        };
        EXPECT_TRUE(held(false));
        for (const char* button : {"1", "3"}) {
            ASSERT_EQ(test::run_tool({"xdotool", "mousedown", button}).status, 0);
            EXPECT_TRUE(test::wait_until([&] { return held(true); })) << button;
            ASSERT_EQ(test::run_tool({"xdotool", "mouseup", button}).status, 0);
            EXPECT_TRUE(test::wait_until([&] { return held(false); })) << button;
        }
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
