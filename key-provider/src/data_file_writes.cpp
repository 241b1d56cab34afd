#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

#include "base/base64url.hpp"
#include "base/random.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "open_data_folder.hpp"

namespace velmir::key_provider {
namespace {

namespace fs = std::filesystem;
using platform::FsError;
using platform::FsResult;
using platform::PrivateFolder;

constexpr std::string_view kTempSuffix = ".tmp";
// A temporary file this old was left by a write that can no longer be running.
constexpr auto kStaleTempAge = std::chrono::seconds(600);

// Writes a flushed temporary file for the target beside it and gives its name.
KeyResult<std::string> temp_file_in(const PrivateFolder& folder, const std::string& target,
                                    ByteView bytes) {
    std::array<std::uint8_t, 8> random{};
    if (auto drawn = fill_random(random); !drawn) return KeyProviderError(drawn.error());
    std::string temp = target + "." + crypto_base64url_encode(random) + std::string(kTempSuffix);
    // write_new_file removes what it wrote when writing or flushing fails.
    if (!folder.write_new_file(temp, bytes)) return fail::kStorage;
    return temp;
}

void remove_stale_temp_files_in(const PrivateFolder& folder, const std::string& target,
                                const platform::WallClock& clock) {
    const std::string prefix = target + ".";
    const auto entries = folder.list();
    if (!entries) return;
    const platform::WallTime now = clock.now();
    for (const auto& entry : *entries) {
        const std::string& name = entry.name;
        const bool ours = name.size() > prefix.size() + kTempSuffix.size() &&
                          name.starts_with(prefix) && name.ends_with(kTempSuffix);
        const bool plain = entry.kind == platform::EntryKind::File;
        if (ours && plain && now >= entry.modified && now - entry.modified >= kStaleTempAge) {
            // Best effort: what is left is tried again on the next write.
            static_cast<void>(folder.remove_file(name));
        }
    }
}

}  // namespace

KeyResult<std::string> write_temp_file(const std::string& target, ByteView bytes) {
    const auto parts = split_data_path(target);
    if (!parts) return fail::kStorage;
    auto folder = open_data_folder(parts->folder);
    if (!folder) return folder.error();
    auto temp = temp_file_in(*folder, parts->name, bytes);
    if (!temp) return temp.error();
    return (fs::path(parts->folder) / temp.value()).string();
}

void remove_stale_temp_files(const std::string& target, const platform::WallClock& clock) {
    const auto parts = split_data_path(target);
    if (!parts) return;
    auto folder = PrivateFolder::open(parts->folder);
    if (!folder) return;
    remove_stale_temp_files_in(*folder, parts->name, clock);
}

KeyResult<WriteReport> write_data_file_in(const PrivateFolder& folder, const std::string& name,
                                          ByteView bytes, WriteMode mode,
                                          const platform::WallClock& clock) {
    if (mode == WriteMode::Replace) {
        if (auto present = is_link_or_folder_in(folder, name); !present) return present.error();
    }
    remove_stale_temp_files_in(folder, name, clock);
    auto temp = temp_file_in(folder, name, bytes);
    if (!temp) return temp.error();
    const FsResult placed = mode == WriteMode::Replace ? folder.replace_file(temp.value(), name)
                                                       : folder.link_file(temp.value(), name);
    // Gone after a rename; a second name after a link. A temporary file left behind is removed
    // by a later write once it is stale.
    static_cast<void>(folder.remove_file(temp.value()));
    if (placed.ok()) return WriteReport{WriteNewOutcome::Created, true};
    if (placed == FsError::Unflushed) return WriteReport{WriteNewOutcome::Created, false};
    if (placed == FsError::Exists && mode == WriteMode::CreateOnly) {
        return WriteReport{WriteNewOutcome::TargetExists, true};
    }
    return fail::kStorage;
}

KeyResult<WriteReport> write_data_file(const std::string& target, ByteView bytes, WriteMode mode,
                                       const platform::WallClock& clock) {
    const auto parts = split_data_path(target);
    if (!parts) return fail::kStorage;
    // Every step goes through this one checked folder: a folder swapped in under its path after
    // the check never receives the file.
    auto folder = open_data_folder(parts->folder);
    if (!folder) return folder.error();
    return write_data_file_in(*folder, parts->name, bytes, mode, clock);
}

KeyResult<void> write_file_replace(const std::string& target, ByteView bytes,
                                   const platform::WallClock& clock) {
    auto written = write_data_file(target, bytes, WriteMode::Replace, clock);
    if (!written) return written.error();
    if (!written.value().flushed) return fail::kStorage;
    return {};
}

KeyResult<WriteNewOutcome> write_file_new(const std::string& target, ByteView bytes,
                                          const platform::WallClock& clock) {
    auto written = write_data_file(target, bytes, WriteMode::CreateOnly, clock);
    if (!written) return written.error();
    if (!written.value().flushed) return fail::kStorage;
    return written.value().outcome;
}

}  // namespace velmir::key_provider
