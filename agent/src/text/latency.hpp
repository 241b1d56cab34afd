#pragma once
// The timing record every text reply carries: the engine's own timed steps, and the agent's
// measure of its whole engine call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc-proto/reply_read.hpp"

namespace velmir::agent::text {

// One step the engine timed, as it names it: 1 to 40 bytes of "a"-"z" and "_".
struct LatencyStep {
    std::string step;
    std::uint64_t us = 0;  // 0 when the engine gave no unsigned integer
};

// The timing of one text operation: the engine's own steps in its order, and the agent's whole
// engine call (connect, send, wait, read and parse) in microseconds.
struct Latency {
    std::vector<LatencyStep> steps;
    std::uint64_t round_trip_us = 0;
};

// The "latency" member of an engine result (as its record read it: none unless an array) with the
// measured call: none when there is no list or any element is malformed (an element that is not
// an object, or a "step" outside the name rule). A malformed latency never fails the operation.
std::optional<Latency> parse_latency(const std::optional<ipc_proto::ListText>& latency,
                                     std::chrono::nanoseconds elapsed);

// Whole microseconds of a duration (none negative), saturating at the largest 64-bit value.
std::uint64_t whole_microseconds(std::chrono::nanoseconds elapsed) noexcept;

// {"steps":[{"step","us"}...],"round_trip_us"}, or null for none.
nlohmann::ordered_json latency_json(const std::optional<Latency>& latency);

}  // namespace velmir::agent::text
