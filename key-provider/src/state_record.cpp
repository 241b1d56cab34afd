#include "key-provider/state_record.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"
#include "key-provider/sealed_record.hpp"

namespace velmir::key_provider {
namespace {

constexpr std::uint8_t kStateFormatVersion = 1;

// The reader and the writer share this rule: an id the reader would refuse must never be
// written, since it would make the whole file unreadable.
bool is_state_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxStateIdLength && is_valid_utf8(id);
}

// The first entry that does not sort before (project, group).
std::vector<RollbackFloor>::const_iterator lower_entry(const StateRecord& record,
                                                       std::string_view project,
                                                       std::string_view group) {
    return std::partition_point(
        record.entries.begin(), record.entries.end(), [&](const RollbackFloor& e) {
            return state_entry_less(e.project_id, e.group_id, project, group);
        });
}

bool is_at(const StateRecord& record, std::vector<RollbackFloor>::const_iterator it,
           std::string_view project, std::string_view group) {
    return it != record.entries.end() && it->project_id == project && it->group_id == group;
}

std::optional<std::string> read_state_id(ByteReader& reader) {
    const auto id = reader.field();
    if (!id || !is_state_id(as_text(*id))) return std::nullopt;
    return std::string(as_text(*id));
}

}  // namespace

bool state_entry_less(std::string_view project_a, std::string_view group_a,
                      std::string_view project_b, std::string_view group_b) {
    // string_view compares as unsigned bytes (char_traits<char>::compare is memcmp).
    if (const int c = project_a.compare(project_b); c != 0) return c < 0;
    return group_a.compare(group_b) < 0;
}

KeyResult<SecureBytes> encode_state_record(const StateRecord& record, std::string_view device_id) {
    SecureBytes body;
    body.push_back(kStateFormatVersion);
    if (!push_length_prefixed(body, as_bytes(device_id)) ||
        record.entries.size() > std::numeric_limits<std::uint32_t>::max()) {
        return KeyProviderError(CryptoError::InvalidInput);
    }
    push_u32_be(body, static_cast<std::uint32_t>(record.entries.size()));
    for (const RollbackFloor& e : record.entries) {
        if (!push_length_prefixed(body, as_bytes(e.project_id)) ||
            !push_length_prefixed(body, as_bytes(e.group_id))) {
            return KeyProviderError(CryptoError::InvalidInput);
        }
        push_u32_be(body, e.key_version);
    }
    return body;
}

KeyResult<StateRecord> parse_state_record(ByteView body, std::string_view device_id) {
    ByteReader reader(body);
    const auto version = reader.u8();
    const auto stored_id = reader.field();
    const auto count = reader.u32();
    if (version != kStateFormatVersion || !stored_id || as_text(*stored_id) != device_id ||
        !count || *count > kMaxStateEntries) {
        return fail::kCannotOpen;
    }
    StateRecord record;
    record.entries.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto project = read_state_id(reader);
        auto group = project ? read_state_id(reader) : std::nullopt;
        const auto key_version = group ? reader.u32() : std::nullopt;
        if (!key_version || *key_version == 0) return fail::kCannotOpen;
        if (!record.entries.empty()) {
            const RollbackFloor& last = record.entries.back();
            if (!state_entry_less(last.project_id, last.group_id, *project, *group)) {
                return fail::kCannotOpen;
            }
        }
        record.entries.push_back({std::move(*project), std::move(*group), *key_version});
    }
    if (!reader.at_end()) return fail::kCannotOpen;
    return record;
}

KeyResult<StateRecord> read_state_record(const StateStore& store) {
    auto file = read_data_file(store.path);
    if (!file) return file.error();
    if (!file.value()) return StateRecord{};
    auto body = open_sealed_record(kStateRecordLabel, *file.value(), store.custody);
    if (!body) {
        return body.error() == fail::kNoLockedMemory ? body.error() : fail::kCannotOpen;
    }
    // The opened body is a wiping buffer: it is zero-filled when it goes.
    return parse_state_record(body.value(), store.device_id);
}

std::uint32_t find_state_entry(const StateRecord& record, std::string_view project_id,
                               std::string_view group_id) {
    const auto it = lower_entry(record, project_id, group_id);
    return is_at(record, it, project_id, group_id) ? it->key_version : 0;
}

KeyResult<RaiseOutcome> raise_state_entry(StateRecord& record, std::string_view project_id,
                                          std::string_view group_id, std::uint32_t key_version) {
    if (key_version == 0 || !is_state_id(project_id) || !is_state_id(group_id)) {
        return fail::kMalformed;
    }
    const auto found = lower_entry(record, project_id, group_id);
    const auto index = static_cast<std::size_t>(found - record.entries.begin());
    if (is_at(record, found, project_id, group_id)) {
        RollbackFloor& entry = record.entries[index];
        if (entry.key_version >= key_version) return RaiseOutcome::Unchanged;
        entry.key_version = key_version;
        return RaiseOutcome::Changed;
    }
    if (record.entries.size() >= kMaxStateEntries) return fail::kStateFull;
    record.entries.insert(record.entries.begin() + static_cast<std::ptrdiff_t>(index),
                          {std::string(project_id), std::string(group_id), key_version});
    return RaiseOutcome::Changed;
}

KeyResult<std::uint32_t> lookup_key_version_floor(const StateStore& store,
                                                  std::string_view project_id,
                                                  std::string_view group_id) {
    auto record = read_state_record(store);
    if (!record) return record.error();
    return find_state_entry(record.value(), project_id, group_id);
}

}  // namespace velmir::key_provider
