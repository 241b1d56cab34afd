/*
 * Reads, tidies and writes the preferences file of Desktop Assist. load_assist_prefs reads a
 * bounded number of bytes, parse_assist_prefs turns them into an AssistPrefs or refuses the whole
 * text, and normalize_blocked_apps then cleans the block list; the parser alone gives the names as
 * they stand in the file. write_assist_prefs builds the text by hand, in the order of Key. The
 * functions share no changing state, so each result depends on the arguments and, for loading, on
 * the file.
 */
#include "assist/assist_prefs.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "json-read/json_read.hpp"
#include "platform/private_files.hpp"

namespace velmir::agent::assist {
namespace {

using Json = nlohmann::json;

// The length of the Unicode white space character that starts `text`, 0 when none does.
std::size_t white_space_at_front(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(0);
    if (c == 0x20 || (c >= 0x09 && c <= 0x0d)) return 1;
    // U+0085 and U+00A0 are the white space characters of two bytes: C2 85 and C2 A0 in UTF-8.
    if (c == 0xc2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
    if (text.size() < 3) return 0;
    // Joins the payload bits of a three-byte UTF-8 character: E2 80 83 gives 0x2000 + 0 + 3, which
    // is U+2003 and lies in the range 2000 to 200A. The lead and continuation marks are checked
    // right after, before the value counts for anything.
    const unsigned code = (static_cast<unsigned>(c & 0x0f) << 12) |
                          (static_cast<unsigned>(byte(1) & 0x3f) << 6) | (byte(2) & 0x3fU);
    if ((c & 0xf0) != 0xe0 || (byte(1) & 0xc0) != 0x80 || (byte(2) & 0xc0) != 0x80) return 0;
    const bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200a) || code == 0x2028 ||
                       code == 0x2029 || code == 0x202f || code == 0x205f || code == 0x3000;
    return space ? 3 : 0;
}

// The same at the end of `text`.
std::size_t white_space_at_back(std::string_view text) {
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() < length) break;
        // The white space found must fill the tail exactly. For a text ending in " a", the last
        // two bytes start with a space of length 1, not 2, so nothing is trimmed and the letter
        // stays.
        if (white_space_at_front(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

// Bytes of multi-byte UTF-8 characters fail whichever way char is signed: as negative values they
// are below 0x20, as positive ones above 0x7e.
bool name_byte_allowed(char c) {
    return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\' && c != '/';
}

// The values index kKeys and are also the positions in the file's array form, so a new key needs
// the same place in both lists. Count is the number of keys and must stay last.
enum class Key : std::uint8_t { Enabled, CopyFallback, BlockedApps, Dock, DockX, DockY, Count };
constexpr std::string_view kKeys[] = {"enabled", "copy_fallback", "blocked_apps",
                                      "dock",    "dock_x",        "dock_y"};

std::optional<Key> key_of(std::string_view name) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(Key::Count); ++i)
        if (kKeys[i] == name) return static_cast<Key>(i);
    return std::nullopt;
}

bool read_position(const Json& value, std::optional<std::int32_t>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    // is_number_integer is true of unsigned numbers as well, so they are set apart and compared as
    // uint64 below. Read as int64, 18446744073709551615 would become -1 and pass the range check.
    // A number with a fraction, even 1.0, matches neither branch and is refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max())
            return false;
        out = static_cast<std::int32_t>(number);
        return true;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return false;
        out = static_cast<std::int32_t>(number);
        return true;
    }
    return false;
}

// Strict about types: 1 is no substitute for true, and null is accepted for the two positions
// only. On false `prefs` may be partly changed, for example with the names before a bad one
// already added, so the caller must drop it, as the parser does.
bool read_member(Key key, const Json& value, AssistPrefs& prefs) {
    switch (key) {
        case Key::Enabled:
        case Key::CopyFallback:
        case Key::Dock: {
            if (!value.is_boolean()) return false;
            const bool flag = value.get<bool>();
            (key == Key::Enabled        ? prefs.enabled
             : key == Key::CopyFallback ? prefs.copy_fallback
                                        : prefs.dock) = flag;
            return true;
        }
        case Key::BlockedApps:
            if (!value.is_array()) return false;
            prefs.blocked_apps.clear();
            for (const Json& name : value) {
                if (!name.is_string()) return false;
                prefs.blocked_apps.push_back(name.get<std::string>());
            }
            return true;
        case Key::DockX:
            return read_position(value, prefs.dock_x);
        case Key::DockY:
            return read_position(value, prefs.dock_y);
        case Key::Count:
            break;
    }
    return false;
}

void write_string(std::string& out, std::string_view text) {
    // The JSON library adds the quotes and escapes. dump throws on text that is not valid UTF-8,
    // which normalized names, being ASCII, cannot be.
    out += Json(std::string(text)).dump();
}

void write_position(std::string& out, const std::optional<std::int32_t>& position) {
    out += position ? std::to_string(*position) : "null";
}

}  // namespace

// The path is cut first, then the white space, and the length is measured on what remains.
// "/usr/bin/ My App " becomes "My App", its inner space kept, while "/usr/bin/" leaves nothing and
// is refused.
std::optional<std::string> normalize_app_name(std::string_view text) {
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos)
        text.remove_prefix(slash + 1);
    while (const std::size_t n = white_space_at_front(text)) text.remove_prefix(n);
    while (const std::size_t n = white_space_at_back(text)) text.remove_suffix(n);
    if (text.empty() || text.size() > kMaxAppNameBytes) return std::nullopt;
    for (const char c : text)
        if (!name_byte_allowed(c)) return std::nullopt;
    return std::string(text);
}

AssistPrefs normalize_blocked_apps(AssistPrefs prefs) {
    std::vector<std::string> kept;
    std::set<std::string, std::less<>> seen;
    for (const std::string& entry : prefs.blocked_apps) {
        // Counts the names kept, not the entries read, so refused and repeated ones use up none of
        // the 64 places. Of equal names the first keeps its position.
        if (kept.size() == kMaxBlockedApps) break;
        auto name = normalize_app_name(entry);
        if (!name || !seen.insert(*name).second) continue;
        kept.push_back(std::move(*name));
    }
    prefs.blocked_apps = std::move(kept);
    return prefs;
}

std::optional<AssistPrefs> parse_assist_prefs(std::string_view text) {
    if (text.size() > kMaxAssistPrefsBytes) return std::nullopt;
    // The reader would pass over a byte-order mark, which JSON does not allow (it refuses a NUL
    // itself).
    if (text.starts_with("\xef\xbb\xbf")) return std::nullopt;
    const auto read =
        json_read::read_json(text, {.depth = kMaxAssistPrefsDepth, .root_keys_once = true});
    if (!read) return std::nullopt;
    const Json& document = *read;

    AssistPrefs prefs;
    if (document.is_object()) {
        for (const auto& [name, value] : document.items()) {
            const auto key = key_of(name);
            if (key && !read_member(*key, value, prefs)) return std::nullopt;
        }
        return prefs;
    }
    if (document.is_array()) {
        // The array form goes by position: [true, false] sets enabled and copy_fallback and leaves
        // the other four at their defaults. A seventh value would have no key, so it makes the
        // whole text invalid.
        if (document.size() > static_cast<std::size_t>(Key::Count)) return std::nullopt;
        for (std::size_t i = 0; i < document.size(); ++i)
            if (!read_member(static_cast<Key>(i), document[i], prefs)) return std::nullopt;
        return prefs;
    }
    return std::nullopt;
}

std::string write_assist_prefs(const AssistPrefs& prefs) {
    std::string out = "{\n";
    out += "  \"enabled\": ";
    out += prefs.enabled ? "true" : "false";
    out += ",\n  \"copy_fallback\": ";
    out += prefs.copy_fallback ? "true" : "false";
    out += ",\n  \"blocked_apps\": ";
    if (prefs.blocked_apps.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < prefs.blocked_apps.size(); ++i) {
            out += "    ";
            write_string(out, prefs.blocked_apps[i]);
            out += i + 1 < prefs.blocked_apps.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += ",\n  \"dock\": ";
    out += prefs.dock ? "true" : "false";
    out += ",\n  \"dock_x\": ";
    write_position(out, prefs.dock_x);
    out += ",\n  \"dock_y\": ";
    write_position(out, prefs.dock_y);
    out += "\n}";
    return out;
}

std::optional<std::filesystem::path> assist_prefs_path(const EnvironmentReader& environment) {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is passed over like an unset one.
    if (auto config = environment("XDG_CONFIG_HOME");
        config && !config->empty() && config->front() == '/')
        return std::filesystem::path(*config) / "velmir" / "assist.json";
    if (auto home = environment("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config" / "velmir" / "assist.json";
    return std::nullopt;
}

AssistPrefs load_assist_prefs(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    // One byte over the limit tells a file that is too long from one that fills it.
    const auto bytes = platform::read_user_file_bounded(path->string(), kMaxAssistPrefsBytes + 1);
    // No file is the ordinary first start. Other read errors leave `read` empty and end in the
    // same defaults further down.
    if (!bytes && bytes.error() == platform::FsError::NotFound) return {};
    std::optional<AssistPrefs> read;
    if (bytes)
        read = parse_assist_prefs(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // Nothing of a broken file is kept, and nothing is said of it: the next save replaces it.
    if (!read) return {};
    return normalize_blocked_apps(std::move(*read));
}

}  // namespace velmir::agent::assist
