#include <array>
#include <chrono>
#include <filesystem>

#include "base/base64url.hpp"
#include "base/random.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"

namespace velmir::keys {
namespace {

namespace fs = std::filesystem;
using platform::FsError;
using platform::FsResult;

constexpr std::string_view kTempSuffix = ".tmp";
// A temporary file this old was left by a write that can no longer be running.
constexpr auto kStaleTempAge = std::chrono::seconds(600);

// Runs the stale clean-up, then writes the temporary file for the target.
KeyResult<std::string> fresh_temp_file(const std::string& target, ByteView bytes,
                                       const platform::WallClock& clock) {
    remove_stale_temp_files(target, clock);
    return write_temp_file(target, bytes);
}

}  // namespace

KeyResult<std::string> write_temp_file(const std::string& target, ByteView bytes) {
    const fs::path path(target);
    if (!path.has_parent_path()) return fail::kStorage;
    if (auto ensured = ensure_data_folder(path.parent_path()); !ensured) return ensured.error();
    if (!path.has_filename()) return fail::kStorage;

    std::array<std::uint8_t, 8> random{};
    if (auto drawn = fill_random(random); !drawn) return KeyProviderError(drawn.error());
    const std::string temp =
        target + "." + crypto_base64url_encode(random) + std::string(kTempSuffix);
    // write_new_file removes what it wrote when writing or flushing fails.
    if (!platform::write_new_file(temp, bytes)) return fail::kStorage;
    return temp;
}

void remove_stale_temp_files(const std::string& target, const platform::WallClock& clock) {
    const fs::path path(target);
    if (!path.has_parent_path() || !path.has_filename()) return;
    const std::string prefix = path.filename().string() + ".";
    const auto entries = platform::list_folder(path.parent_path());
    if (!entries) return;
    const platform::WallTime now = clock.now();
    for (const auto& entry : *entries) {
        const std::string& name = entry.name;
        const bool ours = name.size() > prefix.size() + kTempSuffix.size() &&
                          name.starts_with(prefix) && name.ends_with(kTempSuffix);
        const bool plain = entry.kind == platform::EntryKind::File;
        if (ours && plain && now >= entry.modified && now - entry.modified >= kStaleTempAge) {
            // Best effort: what is left is tried again on the next write.
            static_cast<void>(platform::remove_file((path.parent_path() / name).string()));
        }
    }
}

KeyResult<WriteReport> write_data_file(const std::string& target, ByteView bytes, WriteMode mode,
                                       const platform::WallClock& clock) {
    if (mode == WriteMode::Replace) {
        if (auto present = is_link_or_folder(target); !present) return present.error();
    }
    auto temp = fresh_temp_file(target, bytes, clock);
    if (!temp) return temp.error();
    const FsResult placed = mode == WriteMode::Replace
                                ? platform::replace_file(temp.value(), target)
                                : platform::link_file(temp.value(), target);
    // Gone after a rename; a second name after a link. A temporary file left behind is removed
    // by a later write once it is stale.
    static_cast<void>(platform::remove_file(temp.value()));
    if (placed.ok()) return WriteReport{WriteNewOutcome::Created, true};
    if (placed == FsError::Unflushed) return WriteReport{WriteNewOutcome::Created, false};
    if (placed == FsError::Exists && mode == WriteMode::CreateOnly) {
        return WriteReport{WriteNewOutcome::TargetExists, true};
    }
    return fail::kStorage;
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

}  // namespace velmir::keys
