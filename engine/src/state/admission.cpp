/*
 * Judges each caller from one record per key, holding its block, its recent arrival instants and
 * its running operations. record_request_outcome feeds failures back and sets the block;
 * block_check, run first by both checks, enforces it and lifts it once over, so no timer is
 * needed. The other functions here rely on a lock already held, but release_in_flight locks the
 * mutex itself and must be called without it.
 */
#include "state/admission.hpp"

#include <limits>

namespace velmir::engine {
namespace {

// Whole seconds from `instant` to `now`, the fraction dropped; an instant after `now` is 0 old.
std::chrono::seconds::rep age_seconds(SteadyTime instant, SteadyTime now) {
    if (instant >= now) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - instant).count();
}

// The time from `now` to `until` in seconds, rounded up, between 1 and the largest u32.
std::uint32_t seconds_until(SteadyTime until, SteadyTime now) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
    if (left < 1) return 1;
    // Tested before the cast, which would otherwise wrap a long wait to a short one.
    if (left > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(left);
}

Result<void, AdmissionRefusal> block_check(CallerRecord& record, SteadyTime now) {
    if (!record.blocked_until) return {};
    if (now < *record.blocked_until) {
        return AdmissionRefusal{seconds_until(*record.blocked_until, now)};
    }
    // Both resets belong together: with the count left at 10, one more failure would block the
    // caller again at once.
    record.blocked_until.reset();
    record.consecutive_failures = 0;
    return {};
}

}  // namespace

Result<void, AdmissionRefusal> check_caller_blocked(CallerTable& table, const CallerKey& key,
                                                    SteadyTime now) {
    return block_check(table.records[key], now);
}

Result<void, AdmissionRefusal> check_rate_window(CallerTable& table, const CallerKey& key,
                                                 SteadyTime now) {
    CallerRecord& record = table.records[key];
    if (auto open = block_check(record, now); !open.ok()) return open;
    const auto window = kRequestWindow.count();
    // Instants are pushed at the back, so the scan stops at the first one still inside. At 59.9 s
    // the age is 59 and the request still counts; at 60 s it leaves.
    while (!record.recent_requests.empty() &&
           age_seconds(record.recent_requests.front(), now) >= window) {
        record.recent_requests.pop_front();
    }
    if (record.recent_requests.size() < table.window_limit) {
        record.recent_requests.push_back(now);
        return {};
    }
    if (record.recent_requests.empty()) return AdmissionRefusal{1};  // a window limit of 0
    // The loop left only ages of 0 to 59, so the wait is 1 to 60. The dropped fraction rounds it
    // up: 12.7 s old counts as 12 and gives 48.
    const auto oldest_age = age_seconds(record.recent_requests.front(), now);
    return AdmissionRefusal{static_cast<std::uint32_t>(window - oldest_age)};
}

void record_request_outcome(CallerTable& table, const CallerKey& key, bool failed, SteadyTime now) {
    CallerRecord& record = table.records[key];
    if (!failed) {
        record.consecutive_failures = 0;
        return;
    }
    if (record.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
        ++record.consecutive_failures;
    }
    if (record.consecutive_failures >= kFailuresBeforeBlock) {
        record.blocked_until = now + kCallerBlock;
    }
}

bool acquire_in_flight(CallerTable& table, const CallerKey& key) {
    CallerRecord& record = table.records[key];
    // Both limits are tested before either counter moves, so a refusal leaves nothing to give
    // back.
    if (table.in_flight_total >= kMaxInFlight || record.in_flight >= kMaxInFlight) return false;
    ++table.in_flight_total;
    ++record.in_flight;
    return true;
}

void release_in_flight(CallerTable& table, const CallerKey& key) {
    const std::lock_guard lock(table.mutex);
    if (const auto found = table.records.find(key); found != table.records.end()) {
        // Unsigned: going below 0 would wrap to a huge count and refuse every later acquire.
        if (found->second.in_flight > 0) --found->second.in_flight;
    }
    if (table.in_flight_total > 0) --table.in_flight_total;
}

}  // namespace velmir::engine
