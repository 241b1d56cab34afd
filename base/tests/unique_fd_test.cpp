/*
 * Follows who owns a descriptor through each operation on UniqueFd, asking the kernel whether the
 * number is still open. The tests start from the two ends of a fresh pipe.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace velmir {
namespace {

// F_GETFD changes nothing and fails on a number that is not open. Numbers are reused, so ask
// before another descriptor is opened.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Both ends of a new pipe.
std::pair<UniqueFd, UniqueFd> pipe_ends() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

TEST(UniqueFd, ClosesWhatItHoldsWhenItEndsOrTakesAnother) {
    int first = -1;
    {
        auto [read, write] = pipe_ends();
        first = read.get();
        EXPECT_TRUE(read.valid());
        // The old read end is closed and the write end taken over; release gives it up first, so
        // it is not closed twice.
        read.reset(write.release());
        EXPECT_FALSE(is_open(first));
        EXPECT_FALSE(write.valid());
        first = read.get();
        EXPECT_TRUE(is_open(first));
    }
    EXPECT_FALSE(is_open(first));
}

TEST(UniqueFd, AMoveHandsTheDescriptorOverOnce) {
    auto [read, write] = pipe_ends();
    const int fd = read.get();
    UniqueFd moved(std::move(read));
    EXPECT_FALSE(read.valid());  // NOLINT: the moved-from state is what is tested
    EXPECT_EQ(moved.get(), fd);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), fd);
    EXPECT_TRUE(is_open(fd));
}

TEST(UniqueFd, CloseReportsWhetherThereWasADescriptorToClose) {
    auto [read, write] = pipe_ends();
    const int fd = write.get();
    EXPECT_TRUE(write.close());
    EXPECT_FALSE(write.valid());
    EXPECT_FALSE(is_open(fd));
    EXPECT_FALSE(write.close());
}

TEST(UniqueFd, ReleaseLeavesTheDescriptorOpen) {
    auto [read, write] = pipe_ends();
    // From here the test owns the descriptor and has to close it itself.
    const int fd = read.release();
    EXPECT_FALSE(read.valid());
    EXPECT_TRUE(is_open(fd));
    ::close(fd);
}

}  // namespace
}  // namespace velmir
