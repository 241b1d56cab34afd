#pragma once
// Pages carried inside the program: every file of a built pages folder, brotli-compressed at build
// time, with the script and style hashes that the content security policy must list for them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmir::shell_fw {

enum class HashKind : std::uint8_t { Script, Style };

// One source of a policy: "'sha256-" + base64 of the SHA-256 digest + "'".
struct CspHash {
    HashKind kind;
    std::string_view value;
};

struct AssetEntry {
    std::string_view path;  // "/" + the path inside the pages folder, "/" as separator
    std::span<const std::uint8_t> compressed;
    std::size_t size;  // the file's own size, so that a request decompresses into one buffer
};

// The inline scripts and styles of one HTML page.
struct PageHashes {
    std::string_view path;
    std::span<const CspHash> hashes;
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by path
    std::span<const CspHash> every_page;
    std::span<const PageHashes> per_page;  // sorted by path

    const AssetEntry* find(std::string_view path) const noexcept;
    std::span<const CspHash> page_hashes(std::string_view path) const noexcept;
};

enum class AssetError : std::uint8_t { NotFound, Corrupt };

// The file as it was before packing; Corrupt when the stored bytes do not decompress to exactly
// the recorded size (a fault of the build).
Result<std::string, AssetError> read_asset(const AssetTable& table, std::string_view path);

// The content type a path's extension implies; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path) noexcept;

// A policy of "name sources; name sources" directives with `sources` appended to `directive`.
// When the policy lacks that directive it gets one that starts from the default-src sources, so
// the addition widens only what it names.
std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               std::string_view sources);

}  // namespace velmir::shell_fw
