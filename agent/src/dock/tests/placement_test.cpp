// Where the Dock and the tools panel go inside a work area, and the heights the panel takes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dock/placement.hpp"

namespace velmir::agent::dock {
namespace {

using shell_fw::PhysicalPosition;
using shell_fw::PhysicalRect;
using shell_fw::PhysicalSize;

constexpr int kMax = std::numeric_limits<int>::max();

TEST(DockPlacement, WorkAreaEdgesSaturateAndNegativeSizesAreEmpty) {
    EXPECT_EQ(app::work_area_of({0, 0, 1920, 1040}), (app::WorkArea{0, 0, 1920, 1040}));
    EXPECT_EQ(app::work_area_of({-1280, 100, 1280, 924}), (app::WorkArea{-1280, 100, 0, 1024}));
    EXPECT_EQ(app::work_area_of({10, 20, -5, -6}), (app::WorkArea{10, 20, 10, 20}));
    EXPECT_EQ(app::work_area_of({kMax - 10, kMax - 5, 100, 100}),
              (app::WorkArea{kMax - 10, kMax - 5, kMax, kMax}));
}

TEST(DockPlacement, DefaultCornerIsSixteenPixelsInFromTheBottomRight) {
    struct Case {
        app::WorkArea area;
        int size;
        PhysicalPosition expected;
    };
    for (const Case& c : {
             Case{{0, 0, 1920, 1080}, 44, {1860, 1020}},
             Case{{0, 0, 1920, 1040}, 88, {1816, 936}},  // scale 2, a 40 px panel below
             Case{{1920, 30, 3200, 1024}, 44, {3140, 964}},
             Case{{0, 0, 50, 50}, 44, {0, 0}},  // too small: the top-left corner holds
         }) {
        EXPECT_EQ(dock_corner(c.area, c.size), c.expected);
    }
}

TEST(DockPlacement, WindowsArePulledFullyIntoTheArea) {
    const app::WorkArea area{0, 0, 1920, 1040};
    struct Case {
        PhysicalPosition corner;
        PhysicalSize size;
        PhysicalPosition expected;
    };
    for (const Case& c : {
             Case{{100, 100}, {44, 44}, {100, 100}},
             Case{{1900, 1020}, {44, 44}, {1876, 996}},  // half off the bottom-right
             Case{{-30, -10}, {44, 44}, {0, 0}},
             Case{{5000, -5000}, {44, 44}, {1876, 0}},
             Case{{100, 100}, {2000, 1100}, {0, 0}},      // larger than the area
             Case{{1900, 1000}, {-5, -5}, {1900, 1000}},  // no size: only the corner counts
             Case{{std::numeric_limits<int>::min(), kMax}, {44, 44}, {0, 996}},
         }) {
        EXPECT_EQ(app::clamp_window(c.corner, c.size, area), c.expected)
            << c.corner.x << "," << c.corner.y;
    }
}

TEST(DockPlacement, ToolsPanelOpensBelowOrAboveTheDockTenPixelsAway) {
    const app::WorkArea area{0, 0, 1920, 1040};
    const PhysicalSize panel{340, 400};
    struct Case {
        PhysicalRect dock;
        PhysicalPosition expected;
    };
    for (const Case& c : {
             // Room below: 10 px under its bottom edge, the middle at the Dock's right edge.
             Case{{800, 100, 44, 44}, {674, 154}},
             // The default corner: no room below, so above.
             Case{{1860, 980, 44, 44}, {1580, 570}},
             // Fits exactly below (bottom + 400 + 10 == 1040).
             Case{{800, 586, 44, 44}, {674, 640}},
             // One pixel more: above.
             Case{{800, 587, 44, 44}, {674, 177}},
             // Near the left edge: pulled right.
             Case{{0, 100, 44, 44}, {0, 154}},
         }) {
        EXPECT_EQ(tools_corner(c.dock, panel, area), c.expected) << c.dock.x << "," << c.dock.y;
    }
    // Neither below nor above fits: below, pushed up so its top stays inside.
    EXPECT_EQ(tools_corner({800, 300, 44, 44}, {340, 900}, {0, 0, 1920, 1000}),
              (PhysicalPosition{674, 100}));
    // Taller than the area: its top at the area's top.
    EXPECT_EQ(tools_corner({800, 300, 44, 44}, {340, 1200}, {0, 50, 1920, 1000}),
              (PhysicalPosition{674, 50}));
}

TEST(DockPlacement, ToolsHeightIsClampedAndRounded) {
    struct Case {
        double asked;
        std::optional<int> expected;
    };
    for (const Case& c : {
             Case{150, 200},
             Case{600, 520},
             Case{300.5, 301},
             Case{300.49, 300},
             Case{-5, 200},
             Case{200, 200},
             Case{520, 520},
             Case{1e300, 520},
             Case{std::nan(""), std::nullopt},
             Case{std::numeric_limits<double>::infinity(), std::nullopt},
             Case{-std::numeric_limits<double>::infinity(), std::nullopt},
         }) {
        EXPECT_EQ(tools_height_for(c.asked), c.expected) << c.asked;
    }
    EXPECT_EQ(app::physical_length(44, 1.0), 44);
    EXPECT_EQ(app::physical_length(44, 1.5), 66);
    EXPECT_EQ(app::physical_length(340, 1.25), 425);
    EXPECT_EQ(app::physical_length(kMax, 2.0), kMax);
}

// The Dock, the tools panel and the popup size themselves through one rule, also for a scale
// that is no number (never read: the logical length, where a giant window came out before).
TEST(DockPlacement, PhysicalLengthsOfOddScales) {
    struct Case {
        int logical;
        double scale;
        int expected;
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const Case& c : {
             Case{340, std::nan(""), 340},
             Case{44, -std::nan(""), 44},
             Case{0, kInf, 0},
             Case{340, kInf, kMax},
             Case{340, -kInf, std::numeric_limits<int>::min()},
             Case{340, 0.0, 0},
             Case{3, 0.5, 2},  // halves away from zero
             Case{-3, 0.5, -2},
         }) {
        EXPECT_EQ(app::physical_length(c.logical, c.scale), c.expected)
            << c.logical << " x " << c.scale;
    }
}

}  // namespace
}  // namespace velmir::agent::dock
