#include "platform/wall_clock.hpp"

#include <gtest/gtest.h>

namespace velmir::platform {
namespace {

TEST(UnixSeconds, TruncatesAndHasNoValueUpTo1970) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds since_epoch;
        std::optional<std::uint64_t> expected;
    } cases[] = {{milliseconds(1'700'000'000'999), 1'700'000'000},
                 {milliseconds(1), 0},
                 {milliseconds(0), std::nullopt},
                 {milliseconds(-1500), std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(unix_seconds(WallTime(c.since_epoch)), c.expected) << c.since_epoch.count();
    }
}

}  // namespace
}  // namespace velmir::platform
