#include <filesystem>

#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "open_data_folder.hpp"

namespace velmir::key_provider {
namespace {

using platform::EntryKind;
using platform::FsError;
using platform::HeldEntry;

// The plain name, then "-1" up to "-100".
constexpr int kMaxQuarantineSuffix = 100;

// "a/b/" names the folder b, as "a/b" does; none for a path that names no folder of its own.
std::optional<std::filesystem::path> folder_path(const std::string& folder) {
    std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") {
        return std::nullopt;
    }
    return path;
}

// Moves the held entry aside under the first free name beside it.
KeyResult<std::string> move_aside(const HeldEntry& held, const std::filesystem::path& path,
                                  const platform::WallClock& clock) {
    const std::string base = path.filename().string() + ".unusable-" +
                             std::to_string(platform::unix_seconds(clock.now()).value_or(0));
    for (int suffix = 0; suffix <= kMaxQuarantineSuffix; ++suffix) {
        const std::string candidate = suffix == 0 ? base : base + "-" + std::to_string(suffix);
        // Anything that cannot be examined counts as free: the rename itself never replaces.
        if (held.sibling_kind(candidate).value_or(EntryKind::Absent) != EntryKind::Absent) {
            continue;
        }
        if (held.rename_no_replace(candidate).ok()) {
            return (path.parent_path() / candidate).string();
        }
        return fail::kStorage;
    }
    return fail::kStorage;
}

}  // namespace

KeyResult<std::string> quarantine_data_folder(const std::string& folder,
                                              const platform::WallClock& clock) {
    const auto path = folder_path(folder);
    if (!path) return fail::kStorage;
    auto held = HeldEntry::open(path->string());
    if (!held) return fail::kStorage;
    return move_aside(held.value(), *path, clock);
}

KeyResult<std::optional<std::string>> quarantine_unusable_data_folder(
    const std::string& folder, const platform::WallClock& clock) {
    const auto path = folder_path(folder);
    if (!path) return fail::kStorage;
    auto held = HeldEntry::open(path->string());
    if (held == FsError::NotFound) return std::optional<std::string>();
    if (!held) return fail::kStorage;
    // Judged on the held entry, and that entry is what moves: a usable folder swapped in under
    // the name after the check is never moved aside in place of the one that failed.
    auto state = held_folder_state(held.value());
    if (!state) return state.error();
    if (state.value() != DataFolderState::TooOpen && state.value() != DataFolderState::NotAFolder) {
        return std::optional<std::string>();
    }
    auto moved = move_aside(held.value(), *path, clock);
    if (!moved) return moved.error();
    return std::optional<std::string>(std::move(moved).value());
}

}  // namespace velmir::key_provider
