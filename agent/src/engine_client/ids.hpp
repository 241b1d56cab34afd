#pragma once
// The ids the agent makes: request ids from one counter, and random one-time values.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::engine_client {

// The agent's one process-wide counter of request ids: starts at 1, each request takes one value.
extern std::atomic<std::uint64_t> request_counter;

// "agent-" and the value in lowercase hexadecimal, at least 12 digits.
std::string format_request_id(std::uint64_t value);

// The next id from request_counter.
std::string take_request_id();

// 32 fresh random bytes as 43 base64url characters, for the agent's one-time values. A failed
// draw is "internal", never a weaker value.
Result<std::string, CommandError> random_base64url_id();

}  // namespace velmir::agent::engine_client
