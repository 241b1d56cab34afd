#pragma once
// Admission: what each calling program of each user may ask of the engine. A caller that keeps
// sending requests that fail is blocked for a minute, no caller gets more than 60 requests into
// any 60 seconds, and no more than four operations run at once, in all and per caller. The
// connection loop decides which request passes which check; this is the bookkeeping.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/result.hpp"
#include "core/caller_key.hpp"

namespace velmir::engine {

inline constexpr std::uint32_t kRequestWindowLimit = 60;
inline constexpr std::chrono::seconds kRequestWindow{60};
inline constexpr std::chrono::seconds kCallerBlock{60};
inline constexpr std::uint32_t kFailuresBeforeBlock = 10;
inline constexpr std::uint64_t kMaxInFlight = 4;  // in all, and per caller

struct CallerRecord {
    std::deque<SteadyTime> recent_requests;  // counted requests of the window, oldest first
    std::optional<SteadyTime> blocked_until;
    std::uint64_t in_flight = 0;
    std::uint32_t consecutive_failures = 0;
};

// Behind its own mutex in the engine state; a record is made the first time a key is met and
// kept while the engine runs (there are two per user at most).
class CallerTable {
  public:
    std::mutex mutex;
    std::unordered_map<CallerKey, CallerRecord, CallerKeyHash> records;
    std::uint64_t in_flight_total = 0;
    std::uint32_t window_limit = kRequestWindowLimit;
};

// A refusal tells the caller when to try again: at least 1 second.
struct AdmissionRefusal {
    std::uint32_t retry_after_seconds;

    friend bool operator==(const AdmissionRefusal&, const AdmissionRefusal&) = default;
};

// These four expect the caller to hold `table.mutex`. `now` is the request's arrival instant.

// Refused while the caller is blocked, with the block's remaining seconds rounded up. A block
// that has run out is lifted here, and the failure count starts again from 0.
Result<void, AdmissionRefusal> check_caller_blocked(CallerTable& table, const CallerKey& key,
                                                    SteadyTime now);

// The block check, then the window: a passing request is counted; a refused one is not, and
// learns when the oldest counted request leaves the window.
Result<void, AdmissionRefusal> check_rate_window(CallerTable& table, const CallerKey& key,
                                                 SteadyTime now);

// Counts a failure in a row (the 10th and every further one blocks for 60 s from `now`) or a
// success (the count starts again; a block runs on to its end).
void record_request_outcome(CallerTable& table, const CallerKey& key, bool failed, SteadyTime now);

// Takes one of the places for a running operation; false when all 4 are taken, in all or by
// this caller.
[[nodiscard]] bool acquire_in_flight(CallerTable& table, const CallerKey& key);

// Gives back a place taken by acquire_in_flight; takes the mutex itself.
void release_in_flight(CallerTable& table, const CallerKey& key);

}  // namespace velmir::engine
