#include <filesystem>

#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"

namespace velmir::keys {
namespace {

// The plain name, then "-1" up to "-100".
constexpr int kMaxQuarantineSuffix = 100;

}  // namespace

KeyResult<std::string> quarantine_data_folder(const std::string& folder,
                                              const platform::WallClock& clock) {
    // "a/b/" names the folder b, as "a/b" does.
    std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") {
        return fail::kStorage;
    }
    const std::string base = path.string() + ".unusable-" +
                             std::to_string(platform::unix_seconds(clock.now()).value_or(0));
    for (int suffix = 0; suffix <= kMaxQuarantineSuffix; ++suffix) {
        const std::string candidate = suffix == 0 ? base : base + "-" + std::to_string(suffix);
        // Anything that cannot be examined counts as free: the rename itself never replaces.
        if (platform::entry_kind(candidate).value_or(platform::EntryKind::Absent) !=
            platform::EntryKind::Absent) {
            continue;
        }
        if (platform::rename_no_replace(path.string(), candidate).ok()) {
            return candidate;
        }
        return fail::kStorage;
    }
    return fail::kStorage;
}

}  // namespace velmir::keys
