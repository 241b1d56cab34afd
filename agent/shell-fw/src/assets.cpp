/*
 * Looks up packed assets and their policy hashes by path, unpacks them, and prepares what is
 * served with them. The lookups share one binary search, so both of the table's lists must be
 * sorted by path. read_asset finds an entry and unpacks it into a string of the recorded size,
 * while content_type_for and add_policy_sources work on text alone and touch no table.
 */
#include "shell-fw/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velmir::shell_fw {
namespace {

template <class T>
const T* find_by_path(std::span<const T> items, std::string_view path) noexcept {
    // Binary search needs the items in ascending byte order of path; in an unsorted table, entries
    // that are present could be missed. lower_bound gives the first path not less than the wanted
    // one, hence the equality check after it.
    const auto it =
        std::lower_bound(items.begin(), items.end(), path,
                         [](const T& item, std::string_view p) { return item.path < p; });
    return it != items.end() && it->path == path ? &*it : nullptr;
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const noexcept {
    return find_by_path(entries, path);
}

std::span<const CspHash> AssetTable::page_hashes(std::string_view path) const noexcept {
    const PageHashes* page = find_by_path(per_page, path);
    return page == nullptr ? std::span<const CspHash>() : page->hashes;
}

Result<std::string, AssetError> read_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* entry = table.find(path);
    if (entry == nullptr) return AssetError::NotFound;
    std::string out(entry->size, '\0');
    // Brotli reads this as the room available and writes back the bytes produced. Data longer than
    // the recorded size therefore fails to decode, and shorter data is caught by comparing the
    // sizes.
    std::size_t size = out.size();
    const auto status = BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(),
                                                &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry->size) return AssetError::Corrupt;
    return out;
}

std::string_view content_type_for(std::string_view path) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    // The match is on the end of the path and is case-sensitive: "a.mjs" does not end with ".js",
    // so it reaches its own entry.
    for (const auto& [extension, type] : kTypes) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               std::string_view sources) {
    std::string out;
    std::string_view default_sources;
    bool found = false;
    std::string_view rest = policy;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view part = trim(rest.substr(0, semicolon));
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (part.empty()) continue;
        const std::string_view name = part.substr(0, part.find(' '));
        if (!out.empty()) out += "; ";
        out += part;
        // Remembered in case the directive turns out to be absent and has to start from these
        // sources.
        if (name == "default-src") default_sources = trim(part.substr(name.size()));
        if (name == directive && !sources.empty()) {
            out += ' ';
            out += sources;
            found = true;
        }
    }
    // A directive of its own replaces default-src for its kind of load, so the new one must repeat
    // the default sources or it would narrow the policy. With "default-src 'self'", directive
    // "script-src" and sources "'sha256-x'", the result is "default-src 'self'; script-src 'self'
    // 'sha256-x'". The keyword 'none' is left out because it has no meaning beside other sources.
    if (!found && !sources.empty()) {
        if (!out.empty()) out += "; ";
        out += directive;
        if (!default_sources.empty() && default_sources != "'none'") {
            out += ' ';
            out += default_sources;
        }
        out += ' ';
        out += sources;
    }
    return out;
}

}  // namespace velmir::shell_fw
