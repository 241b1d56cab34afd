// The counter of a fresh process: its own program, so no other test has taken an id before.
#include <gtest/gtest.h>

#include "engine_client/ids.hpp"

namespace velmir::agent::engine_client {
namespace {

TEST(RequestCounter, AProcessStartsAtOne) {
    EXPECT_EQ(take_request_id(), "agent-000000000001");
    EXPECT_EQ(take_request_id(), "agent-000000000002");
}

}  // namespace
}  // namespace velmir::agent::engine_client
