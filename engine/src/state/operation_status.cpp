/*
 * Follows a request from reservation to outcome in one map. Reserving stores a pending entry
 * without a time; recording adds the time and the outcome, and from then on the entry can expire
 * or be evicted. Lookup and reservation prune before they search, so neither sees an expired
 * entry. Each successful reservation needs a later record call, or its entry stays pending, holds
 * its place and makes repeats of the id duplicates.
 */
#include "state/operation_status.hpp"

#include <functional>

#include "ipc-proto/op_result.hpp"

namespace velmir::engine {
namespace {

bool expired(const OperationStatusEntry& entry, SteadyTime now) {
    if (!entry.time || *entry.time >= now) return false;
    return now - *entry.time >= kOperationStatusRetention;
}

}  // namespace

std::size_t OperationKeyHash::operator()(const OperationKey& key) const noexcept {
    // The caller's part is keyed per process; the table holds at most 1,024 entries, so chosen
    // collisions of the id part can cost no more than one pass over them.
    const std::size_t caller = CallerKeyHash{}(key.caller);
    // With a bare XOR, two equal part hashes would cancel to 0; the shifts and the sum prevent
    // that.
    return caller ^ (std::hash<std::string_view>{}(key.request_id) + 0x9e3779b97f4a7c15ULL +
                     (caller << 6U) + (caller >> 2U));
}

void prune_operation_status(OperationStatusCache& cache, SteadyTime now) {
    std::erase_if(cache.entries, [now](const auto& entry) { return expired(entry.second, now); });
}

std::optional<std::uint8_t> lookup_operation_status(OperationStatusCache& cache,
                                                    const CallerKey& caller,
                                                    std::string_view request_id, SteadyTime now) {
    prune_operation_status(cache, now);
    const auto found = cache.entries.find(OperationKey{caller, std::string(request_id)});
    if (found == cache.entries.end()) return std::nullopt;
    return found->second.status;
}

Reservation reserve_operation_status(OperationStatusCache& cache, const CallerKey& caller,
                                     std::string_view request_id, SteadyTime now) {
    prune_operation_status(cache, now);
    OperationKey key{caller, std::string(request_id)};
    if (const auto found = cache.entries.find(key); found != cache.entries.end()) {
        // No time means still running. A finished id is instead reserved afresh, its old outcome
        // overwritten, and since this comes before the size test it evicts nothing.
        if (!found->second.time) return Reservation::Duplicate;
        found->second = OperationStatusEntry{std::nullopt, ipc_proto::kOutcomePending};
        return Reservation::Reserved;
    }
    if (cache.entries.size() >= kMaxOperationStatusEntries) {
        auto oldest = cache.entries.end();
        for (auto entry = cache.entries.begin(); entry != cache.entries.end(); ++entry) {
            // Pending entries are passed over; end() stands for no candidate yet, so it is tested
            // before `oldest` is dereferenced.
            if (entry->second.time &&
                (oldest == cache.entries.end() || *entry->second.time < *oldest->second.time)) {
                oldest = entry;
            }
        }
        if (oldest == cache.entries.end()) return Reservation::Full;
        cache.entries.erase(oldest);
    }
    cache.entries.emplace(std::move(key),
                          OperationStatusEntry{std::nullopt, ipc_proto::kOutcomePending});
    return Reservation::Reserved;
}

void record_operation_status(OperationStatusCache& cache, const CallerKey& caller,
                             std::string_view request_id,
                             std::optional<ipc_proto::ErrorCode> failure, SteadyTime now) {
    const auto found = cache.entries.find(OperationKey{caller, std::string(request_id)});
    // An outcome without a reservation is dropped, not added, so the size limit holds.
    if (found == cache.entries.end()) return;
    // Setting the time ends the pending state and starts the 300 s.
    found->second.time = now;
    found->second.status = failure ? static_cast<std::uint8_t>(*failure) : ipc_proto::kOutcomeDone;
}

}  // namespace velmir::engine
