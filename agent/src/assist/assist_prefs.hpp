#pragma once
// Desktop Assist's preferences and their file "assist.json": the strict reader, the pretty
// writer, and the rules of the names of programs in which Desktop Assist stays off.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"

namespace velmir::agent::assist {

inline constexpr std::size_t kMaxBlockedApps = 64;
inline constexpr std::size_t kMaxAppNameBytes = 80;
// A file of the full block list, each name escaped at its longest, takes a tenth of this; a larger
// file is broken.
inline constexpr std::size_t kMaxAssistPrefsBytes = 64 * 1024;
// The file's values nest two deep (the block list in the object); a value nested deeper than this,
// in a key the reader skips as well, makes the file broken.
inline constexpr std::size_t kMaxAssistPrefsDepth = 16;

// Members in this order, which is also the order of the file's keys.
struct AssistPrefs {
    bool enabled = false;
    bool copy_fallback = false;
    std::vector<std::string> blocked_apps;
    bool dock = false;
    std::optional<std::int32_t> dock_x;  // the Dock's saved outer corner, physical pixels
    std::optional<std::int32_t> dock_y;
    friend bool operator==(const AssistPrefs&, const AssistPrefs&) = default;
};

// A program's name as the block list keeps it: its file name (the text after the last '/') with
// white space trimmed, 1 to 80 bytes of printable ASCII without '"' or '\', case kept. None when
// refused.
std::optional<std::string> normalize_app_name(std::string_view text);

// Each name normalized, refused and repeated ones dropped, at most the first 64 kept.
AssistPrefs normalize_blocked_apps(AssistPrefs prefs);

// The file's text strictly read: one object with the six keys (unknown ones skipped, none twice,
// missing ones at their defaults) or an array of the values in key order (missing ones at the end
// at their defaults), surrounded by JSON white space only, at most kMaxAssistPrefsBytes long and
// kMaxAssistPrefsDepth deep. None for anything else.
std::optional<AssistPrefs> parse_assist_prefs(std::string_view text);

// The file's text: pretty-printed, two-space members, no final line break.
std::string write_assist_prefs(const AssistPrefs& prefs);

// $XDG_CONFIG_HOME/velmir/assist.json, else ~/.config/velmir/assist.json; none with neither.
std::optional<std::filesystem::path> assist_prefs_path(const EnvironmentReader& environment);

// The preferences of the file at start-up: the defaults when there is no path or no file, and
// also, silently, when the file is broken (nothing of it is kept) or cannot be read as one: a
// link, a FIFO, a device or anything else than a regular file at its name, or one over
// kMaxAssistPrefsBytes. Never waits on what is at the name. Normalized.
AssistPrefs load_assist_prefs(const std::optional<std::filesystem::path>& path);

}  // namespace velmir::agent::assist
