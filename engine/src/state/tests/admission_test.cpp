/*
 * Checks the admission rules that a CallerTable keeps for each CallerKey: a sliding window of 60
 * requests in 60 seconds, a block after ten failures in a row, and four in-flight places shared by
 * all callers. The three groups of functions work on the same records, so the window check also
 * refuses while a block runs. Each test builds its own table and passes the time in as a value, so
 * nothing here sleeps and the edges are exact to the millisecond. Where the helpers hide a count
 * or a place, the tests read the table's fields directly.
 */
#include "state/admission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;

// Far from the clock's zero, so no time in these tests can be taken for a default SteadyTime{}.
const SteadyTime t0 = SteadyTime{} + 1000h;
// kAgent and kHost share the number and differ only in the flag, yet they must count as two
// callers.
const CallerKey kAgent{1000, true};
const CallerKey kHost{1000, false};
const CallerKey kOtherUser{1001, true};

// The caller's retry time when refused, 0 when admitted.
std::uint32_t window(CallerTable& table, const CallerKey& key, SteadyTime now) {
    // An admitted request is also counted by this check, so every call that gives 0 uses up one of
    // the 60 places.
    const auto checked = check_rate_window(table, key, now);
    return checked.ok() ? 0 : checked.error().retry_after_seconds;
}

std::uint32_t blocked(CallerTable& table, const CallerKey& key, SteadyTime now) {
    const auto checked = check_caller_blocked(table, key, now);
    return checked.ok() ? 0 : checked.error().retry_after_seconds;
}

void fill_window(CallerTable& table, const CallerKey& key, SteadyTime first) {
    // The requests fall at 0, 10, ... 590 ms after `first`. The key must have no counted requests
    // yet, or one of the 60 is refused and the assertion fails.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(window(table, key, first + i * 10ms), 0U) << "request " << i + 1;
    }
}

TEST(Admission, TheSixtyFirstRequestWaitsUntilTheOldestCountedOneLeavesTheWindow) {
    struct Case {
        std::chrono::milliseconds after_first;
        std::uint32_t retry;
    };
    // The 60 counted requests fill the first 600 ms.
    for (const Case& c : {Case{700ms, 60}, Case{999ms, 60}, Case{1000ms, 59}, Case{1999ms, 59},
                          Case{30'000ms, 30}, Case{59'000ms, 1}, Case{59'999ms, 1}}) {
        CallerTable table;
        fill_window(table, kAgent, t0);
        EXPECT_EQ(window(table, kAgent, t0 + c.after_first), c.retry)
            << c.after_first.count() << " ms after the first";
    }
}

TEST(Admission, AnInstantSixtyWholeSecondsOldLeavesTheWindow) {
    CallerTable table;
    fill_window(table, kAgent, t0);
    EXPECT_EQ(window(table, kAgent, t0 + 60s), 0U);         // the first one left
    // The second request came at 10 ms, so it is 59.995 s old here; at 60.010 s it is exactly 60 s
    // old and makes room.
    EXPECT_EQ(window(table, kAgent, t0 + 60s + 5ms), 1U);   // the second is 59 s old
    EXPECT_EQ(window(table, kAgent, t0 + 60s + 10ms), 0U);  // now it left too
    // Two old requests left and two new ones were admitted: 60 - 2 + 2.
    EXPECT_EQ(table.records[kAgent].recent_requests.size(), 60U);
}

TEST(Admission, ARefusedRequestIsNotCountedSoRetriesPassOnceTheOldestLeaves) {
    CallerTable table;
    fill_window(table, kAgent, t0);
    // If these 59 retries were counted, the window would still be full at 60 s, when only the
    // first request has left, and a caller that keeps retrying would never get in.
    for (int second = 1; second < 60; ++second) {
        EXPECT_NE(window(table, kAgent, t0 + second * 1s), 0U);
    }
    EXPECT_EQ(window(table, kAgent, t0 + 60s), 0U);
}

TEST(Admission, EachCallerKeyHasItsOwnWindow) {
    CallerTable table;
    fill_window(table, kAgent, t0);
    EXPECT_EQ(window(table, kHost, t0 + 1s), 0U);
    EXPECT_EQ(window(table, kOtherUser, t0 + 1s), 0U);
    // The oldest request of kAgent is 1 s old, so 59 s remain, whatever the other two keys did.
    EXPECT_EQ(window(table, kAgent, t0 + 1s), 59U);
}

TEST(Admission, TenFailuresInARowBlockForSixtySecondsRoundedUp) {
    CallerTable table;
    // The third argument tells whether the request failed. Nine failures stay one below the limit.
    for (int i = 0; i < 9; ++i) record_request_outcome(table, kAgent, true, t0);
    EXPECT_EQ(blocked(table, kAgent, t0), 0U);
    record_request_outcome(table, kAgent, true, t0);
    struct Case {
        std::chrono::milliseconds after;
        std::uint32_t retry;
    };
    // The time left is rounded up: 1 ms into the block 59.999 s remain, which gives 60, and at
    // 59,999 ms the last millisecond still gives 1.
    for (const Case& c :
         {Case{0ms, 60}, Case{1ms, 60}, Case{1000ms, 59}, Case{59'000ms, 1}, Case{59'999ms, 1}}) {
        EXPECT_EQ(blocked(table, kAgent, t0 + c.after), c.retry) << c.after.count() << " ms";
        // The window check refuses alike and counts nothing while blocked.
        EXPECT_EQ(window(table, kAgent, t0 + c.after), c.retry) << c.after.count() << " ms";
    }
    EXPECT_TRUE(table.records[kAgent].recent_requests.empty());
    EXPECT_EQ(blocked(table, kHost, t0), 0U) << "another key is not blocked";
}

TEST(Admission, ASuccessBreaksTheRunOfFailures) {
    CallerTable table;
    for (int i = 0; i < 9; ++i) record_request_outcome(table, kAgent, true, t0);
    // The success sets the run back to zero, so the 18 failures around it do not block; only the
    // tenth after it does.
    record_request_outcome(table, kAgent, false, t0);
    for (int i = 0; i < 9; ++i) record_request_outcome(table, kAgent, true, t0);
    EXPECT_EQ(blocked(table, kAgent, t0), 0U);
    record_request_outcome(table, kAgent, true, t0);
    EXPECT_EQ(blocked(table, kAgent, t0), 60U);
}

TEST(Admission, EveryFurtherFailureRearmsTheBlockFromItsOwnTime) {
    CallerTable table;
    for (int i = 0; i < 10; ++i) record_request_outcome(table, kAgent, true, t0);
    // The eleventh failure moves the end of the block from 60 s to 90 s, so 30 s are left at 60 s.
    record_request_outcome(table, kAgent, true, t0 + 30s);
    EXPECT_EQ(blocked(table, kAgent, t0 + 60s), 30U);
    EXPECT_EQ(blocked(table, kAgent, t0 + 90s), 0U);
}

TEST(Admission, ASuccessDuringABlockLetsItRunToItsEnd) {
    CallerTable table;
    for (int i = 0; i < 10; ++i) record_request_outcome(table, kAgent, true, t0);
    // A success ends the run of failures but not a block already set: at 2 s, 60 - 2 = 58 s
    // remain.
    record_request_outcome(table, kAgent, false, t0 + 1s);
    EXPECT_EQ(blocked(table, kAgent, t0 + 2s), 58U);
}

TEST(Admission, AfterTheBlockRunsOutTheCountStartsAgain) {
    CallerTable table;
    for (int i = 0; i < 10; ++i) record_request_outcome(table, kAgent, true, t0);
    EXPECT_EQ(blocked(table, kAgent, t0 + 60s), 0U);
    // This failure counts as the first of a new run, not as the eleventh, so it does not block at
    // once.
    record_request_outcome(table, kAgent, true, t0 + 61s);
    EXPECT_EQ(blocked(table, kAgent, t0 + 61s), 0U);
    EXPECT_EQ(table.records[kAgent].consecutive_failures, 1U);
}

TEST(Admission, TheFailureCountStopsAtItsLargestValue) {
    CallerTable table;
    // Starts one below the maximum: the first failure reaches it and the second must leave it
    // there, since a wrap to 0 would look like a run that had just begun.
    table.records[kAgent].consecutive_failures = std::numeric_limits<std::uint32_t>::max() - 1;
    record_request_outcome(table, kAgent, true, t0);
    record_request_outcome(table, kAgent, true, t0);
    EXPECT_EQ(table.records[kAgent].consecutive_failures,
              std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(blocked(table, kAgent, t0), 60U);
}

TEST(Admission, FourPlacesInAllAndPerCaller) {
    CallerTable table;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(acquire_in_flight(table, kAgent));
    EXPECT_FALSE(acquire_in_flight(table, kAgent));
    EXPECT_FALSE(acquire_in_flight(table, kHost)) << "the total is full too";
    // One caller may hold all four places. Giving one back lets another key in, which leaves three
    // and one.
    release_in_flight(table, kAgent);
    EXPECT_TRUE(acquire_in_flight(table, kHost));
    EXPECT_EQ(table.in_flight_total, 4U);
    EXPECT_EQ(table.records[kAgent].in_flight, 3U);
    EXPECT_EQ(table.records[kHost].in_flight, 1U);
}

TEST(Admission, PlacesOfSeveralCallersShareTheTotal) {
    CallerTable table;
    EXPECT_TRUE(acquire_in_flight(table, kAgent));
    EXPECT_TRUE(acquire_in_flight(table, kHost));
    EXPECT_TRUE(acquire_in_flight(table, kOtherUser));
    EXPECT_TRUE(acquire_in_flight(table, kOtherUser));
    // kAgent holds only one place itself; the shared total of 1 + 1 + 2 refuses it.
    EXPECT_FALSE(acquire_in_flight(table, kAgent));
}

TEST(Admission, AReleaseForAKeyWithoutARecordStillLowersTheTotalButNeverBelowZero) {
    CallerTable table;
    EXPECT_TRUE(acquire_in_flight(table, kAgent));
    // The total falls from 1 to 0 although the place belongs to kAgent, whose own count stays at 1
    // until its release below.
    release_in_flight(table, kOtherUser);
    EXPECT_EQ(table.in_flight_total, 0U);
    // Uses count() because operator[] would create the very record that must be absent.
    EXPECT_EQ(table.records.count(kOtherUser), 0U) << "a release makes no record";
    release_in_flight(table, kOtherUser);
    release_in_flight(table, kAgent);
    EXPECT_EQ(table.in_flight_total, 0U);
    EXPECT_EQ(table.records[kAgent].in_flight, 0U);
}

}  // namespace
}  // namespace velmir::engine
