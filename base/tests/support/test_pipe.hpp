#pragma once
// A pipe whose two ends close with the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace velmir::test {

struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

inline PipeEnds make_pipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace velmir::test
