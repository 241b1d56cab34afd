#pragma once
// Places on the desktop: windows of any program, points and rectangles in screen pixels.

#include <compare>
#include <cstdint>

namespace velmir::desktop {

// A top-level window of any program, as the display server names it.
enum class WindowId : std::uint64_t {};
inline constexpr WindowId kNoWindow{0};

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Edges in screen pixels; right and bottom lie just outside.
struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace velmir::desktop
