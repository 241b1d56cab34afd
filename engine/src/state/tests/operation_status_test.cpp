/*
 * Checks the cache that tells a caller how its request ended. An entry is reserved as pending,
 * then recorded as done or failed, and can be looked up until it is 300 seconds past its end.
 * Entries belong to a caller key and a request id together. The cache holds 1024 of them, and when
 * it is full a reservation first drops aged entries, then evicts an ended one, and is refused if
 * all are pending.
 */
#include "state/operation_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ipc-proto/op_result.hpp"

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;
using ipc_proto::ErrorCode;

// Every time is derived from this value and passed in, so ages of minutes need no waiting.
const SteadyTime t0 = SteadyTime{} + 1000h;
const CallerKey kAgent{1000, true};
const CallerKey kHost{1000, false};

std::string id_of(int n) {
    return "request-" + std::to_string(n);
}

TEST(OperationStatus, PendingThenDoneThenFailed) {
    OperationStatusCache cache;
    // An unknown id gives no value at all, which differs from pending.
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "agent-0001", t0), std::nullopt);
    ASSERT_EQ(reserve_operation_status(cache, kAgent, "agent-0001", t0), Reservation::Reserved);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "agent-0001", t0), ipc_proto::kOutcomePending);

    // No error code means success, which is looked up as kOutcomeDone; a recorded error is looked
    // up as its code's number.
    record_operation_status(cache, kAgent, "agent-0001", std::nullopt, t0 + 1s);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "agent-0001", t0 + 1s),
              ipc_proto::kOutcomeDone);

    ASSERT_EQ(reserve_operation_status(cache, kAgent, "agent-0001", t0 + 2s), Reservation::Reserved)
        << "an ended request id may run again";
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "agent-0001", t0 + 2s),
              ipc_proto::kOutcomePending);
    record_operation_status(cache, kAgent, "agent-0001", ErrorCode::denied, t0 + 3s);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "agent-0001", t0 + 3s),
              static_cast<std::uint8_t>(ErrorCode::denied));
}

TEST(OperationStatus, ARunningRequestIdCannotRunTwice) {
    OperationStatusCache cache;
    ASSERT_EQ(reserve_operation_status(cache, kAgent, "agent-0001", t0), Reservation::Reserved);
    // 400 s is past the 300 s at which an ended entry goes, so an age counted from the reservation
    // would wrongly free this id and let the request run twice.
    EXPECT_EQ(reserve_operation_status(cache, kAgent, "agent-0001", t0 + 400s),
              Reservation::Duplicate)
        << "a pending entry has no time and never ages";
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "agent-0001", t0 + 400s),
              ipc_proto::kOutcomePending);
}

TEST(OperationStatus, EachCallerSeesOnlyItsOwnRequests) {
    OperationStatusCache cache;
    ASSERT_EQ(reserve_operation_status(cache, kAgent, "shared-id", t0), Reservation::Reserved);
    EXPECT_EQ(lookup_operation_status(cache, kHost, "shared-id", t0), std::nullopt);
    // The same id under another key is a separate entry, so it is neither visible to kHost nor a
    // duplicate.
    EXPECT_EQ(reserve_operation_status(cache, kHost, "shared-id", t0), Reservation::Reserved);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "SHARED-ID", t0), std::nullopt)
        << "ids are compared byte for byte";
}

TEST(OperationStatus, AnEntryIsKeptForTwoHundredNinetyNineWholeSeconds) {
    struct Case {
        std::chrono::milliseconds after_end;
        bool kept;
    };
    // At 299,999 ms the entry is 299 whole seconds old and kept; at 300,000 ms it is gone. A
    // lookup time 5 s before the recorded end must not be taken for a great age.
    for (const Case& c : {Case{299'999ms, true}, Case{300'000ms, false}, Case{-5'000ms, true}}) {
        OperationStatusCache cache;
        ASSERT_EQ(reserve_operation_status(cache, kAgent, "agent-0001", t0), Reservation::Reserved);
        record_operation_status(cache, kAgent, "agent-0001", std::nullopt, t0);
        EXPECT_EQ(
            lookup_operation_status(cache, kAgent, "agent-0001", t0 + c.after_end).has_value(),
            c.kept)
            << c.after_end.count() << " ms after the end";
    }
}

TEST(OperationStatus, ARecordWithoutAReservationChangesNothing) {
    OperationStatusCache cache;
    // An outcome only updates an entry that a reservation made, so a late or stray record cannot
    // add one.
    record_operation_status(cache, kAgent, "agent-0001", std::nullopt, t0);
    EXPECT_TRUE(cache.entries.empty());
}

TEST(OperationStatus, AFullCacheEvictsTheEntryThatEndedLongestAgo) {
    OperationStatusCache cache;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(reserve_operation_status(cache, kAgent, id_of(i), t0), Reservation::Reserved);
        // Entry 500 ended first; the others later, in a shuffled order.
        const auto end = i == 500 ? t0 + 1s : t0 + 2s + std::chrono::milliseconds((i * 37) % 1024);
        record_operation_status(cache, kAgent, id_of(i), std::nullopt, end);
    }
    // At 10 s no entry is near 300 s old, so room can come only from evicting the one that ended
    // first, entry 500.
    ASSERT_EQ(reserve_operation_status(cache, kAgent, "new-request", t0 + 10s),
              Reservation::Reserved);
    EXPECT_EQ(cache.entries.size(), 1024U);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, id_of(500), t0 + 10s), std::nullopt);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, id_of(501), t0 + 10s),
              ipc_proto::kOutcomeDone);
}

TEST(OperationStatus, PendingEntriesAreNeverEvicted) {
    OperationStatusCache cache;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(reserve_operation_status(cache, kAgent, id_of(i), t0), Reservation::Reserved);
    }
    // Entry 7 is now the only one that may be evicted, although the others were reserved just as
    // long ago.
    record_operation_status(cache, kAgent, id_of(7), ErrorCode::timeout, t0 + 1s);
    ASSERT_EQ(reserve_operation_status(cache, kAgent, "new-request", t0 + 2s),
              Reservation::Reserved);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, id_of(7), t0 + 2s), std::nullopt)
        << "the only ended entry made room";
    // After the exchange all 1024 entries are pending. The reservation is refused and leaves no
    // trace, because dropping a running request would lose its outcome and its guard against
    // running twice.
    EXPECT_EQ(reserve_operation_status(cache, kAgent, "one-more-request", t0 + 3s),
              Reservation::Full);
    EXPECT_EQ(cache.entries.size(), 1024U);
    EXPECT_EQ(lookup_operation_status(cache, kAgent, "one-more-request", t0 + 3s), std::nullopt);
}

TEST(OperationStatus, APruneFreesRoomBeforeAnyEviction) {
    OperationStatusCache cache;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(reserve_operation_status(cache, kAgent, id_of(i), t0), Reservation::Reserved);
        // The first ten entries end at t0, the other 1014 at 200 s.
        record_operation_status(cache, kAgent, id_of(i), std::nullopt, i < 10 ? t0 : t0 + 200s);
    }
    ASSERT_EQ(reserve_operation_status(cache, kAgent, "new-request", t0 + 300s),
              Reservation::Reserved);
    // At 300 s the ten are 300 s old and all go, while the rest are 100 s old and stay: 1024 - 10
    // + 1 = 1015. A single eviction would have left 1024.
    EXPECT_EQ(cache.entries.size(), 1015U);
}

}  // namespace
}  // namespace velmir::engine
