#pragma once
// The key-version floors in "state.sealed": for each project and group, the highest group key
// version the engine has accepted. Versions only rise; the record holds at most 256 pairs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::key_provider {

inline constexpr std::size_t kMaxStateEntries = 256;
inline constexpr std::size_t kMaxStateIdLength = 128;

// One floor: the highest gdek_version accepted for the project and group.
struct RollbackFloor {
    std::string project_id;
    std::string group_id;
    std::uint32_t key_version;

    friend bool operator==(const RollbackFloor&, const RollbackFloor&) = default;
};

// Entries in strictly ascending (project id, group id) order, compared as unsigned bytes.
struct StateRecord {
    std::vector<RollbackFloor> entries;
};

struct StateStore {
    std::string path;  // of "state.sealed"
    std::string device_id;
    const CustodyProvider& custody;
};

// Project id first, then group id; a prefix sorts before what it starts.
bool state_entry_less(std::string_view project_a, std::string_view group_a,
                      std::string_view project_b, std::string_view group_b);

// The body bytes; InvalidInput for a field of 2^32 bytes or more.
KeyResult<SecureBytes> encode_state_record(const StateRecord& record, std::string_view device_id);
// CannotOpen unless the body follows every rule and names this device.
KeyResult<StateRecord> parse_state_record(ByteView body, std::string_view device_id);

// An empty record when there is no file; CannotOpen when the file does not open or belongs to
// another device; NoLockedMemory and storage failures as they are.
KeyResult<StateRecord> read_state_record(const StateStore& store);

// The stored version, 0 when there is none.
std::uint32_t find_state_entry(const StateRecord& record, std::string_view project_id,
                               std::string_view group_id);

enum class RaiseOutcome : std::uint8_t { Changed, Unchanged };
// Malformed for version 0 or an id outside 1-128 bytes of UTF-8; StateFull for a 257th pair. A
// lower or equal version leaves the record as it is.
KeyResult<RaiseOutcome> raise_state_entry(StateRecord& record, std::string_view project_id,
                                          std::string_view group_id, std::uint32_t key_version);

// The rollback check of an envelope: the stored version (0 when none), or why the record could
// not be read.
KeyResult<std::uint32_t> lookup_key_version_floor(const StateStore& store,
                                                  std::string_view project_id,
                                                  std::string_view group_id);

}  // namespace velmir::key_provider
