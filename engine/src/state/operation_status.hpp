#pragma once
// The outcome of each operation that ran in the engine, remembered for 300 s per caller and
// request id, so that a client that lost a reply can ask how its request ended; the pending entry
// of a running operation also keeps a second request with the same id from running it twice.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/caller_key.hpp"
#include "ipc-proto/error_code.hpp"

namespace velmir::engine {

inline constexpr std::size_t kMaxOperationStatusEntries = 1'024;
inline constexpr std::chrono::seconds kOperationStatusRetention{300};

struct OperationKey {
    CallerKey caller;
    std::string request_id;  // 8 to 64 bytes, compared byte for byte

    friend bool operator==(const OperationKey&, const OperationKey&) = default;
};

struct OperationKeyHash {
    std::size_t operator()(const OperationKey& key) const noexcept;
};

// The outcome byte: an ErrorCode index for a failure, ipc_proto::kOutcomePending or
// ipc_proto::kOutcomeDone. A pending entry has no time, so it is never pruned or evicted.
struct OperationStatusEntry {
    std::optional<SteadyTime> time;
    std::uint8_t status;
};

// Behind its own mutex in the engine state. When both are needed, this mutex is taken before the
// CallerTable's, never after.
class OperationStatusCache {
  public:
    std::mutex mutex;
    std::unordered_map<OperationKey, OperationStatusEntry, OperationKeyHash> entries;
};

// All of these expect the caller to hold `cache.mutex`.

// Removes every entry that ended 300 or more whole seconds before `now`.
void prune_operation_status(OperationStatusCache& cache, SteadyTime now);

// The stored outcome byte of this caller's request id, after a prune; none when there is none.
std::optional<std::uint8_t> lookup_operation_status(OperationStatusCache& cache,
                                                    const CallerKey& caller,
                                                    std::string_view request_id, SteadyTime now);

enum class Reservation : std::uint8_t {
    Reserved,   // a pending entry now stands for the request
    Duplicate,  // the same request id of this caller is still running
    Full,       // every one of the 1,024 entries is pending
};

// Before an operation runs: prunes, then makes the request's entry pending, evicting the entry
// that ended longest ago when the cache is full.
Reservation reserve_operation_status(OperationStatusCache& cache, const CallerKey& caller,
                                     std::string_view request_id, SteadyTime now);

// After the operation: its entry becomes done (no code) or failed with the code, at `now`.
void record_operation_status(OperationStatusCache& cache, const CallerKey& caller,
                             std::string_view request_id,
                             std::optional<ipc_proto::ErrorCode> failure, SteadyTime now);

}  // namespace velmir::engine
