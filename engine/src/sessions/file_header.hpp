#pragma once
// The protected file's 88-byte header, the file key derived from the group key and the header,
// the per-chunk AAD, and the item id that names a file towards the gateway.

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "base/uuid.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/limits.hpp"
#include "key-provider/locked_buffer.hpp"

namespace velmir::engine {

using ipc_proto::kFileHeaderSize;
inline constexpr std::size_t kChunkAadSize = 33;

using FileHeaderBytes = std::array<std::uint8_t, kFileHeaderSize>;

// The fields a header carries beyond its fixed ones, and a session keeps.
struct FileHeaderFields {
    std::uint32_t gdek_version = 0;
    Uuid group_id;
    Uuid user_id;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> salt{};
};

// "VELMIRF", 0x01, version, group id, user id, 524288, size, salt; integers big-endian.
FileHeaderBytes encode_file_header(const FileHeaderFields& fields);

// bad_token unless the bytes are 88 long, start with "VELMIRF" and 0x01, and name 524288-byte
// chunks.
velmir::Result<FileHeaderFields, ipc_proto::ErrorCode> parse_file_header(ByteView bytes);

// HKDF-SHA256(group key, salt = the file salt, info = lp("VELMIR-FILE-KEY-v1") || lp(header)),
// 32 bytes in locked memory; no locked memory gives its code, a failed derivation internal.
velmir::Result<key_provider::LockedBuffer, ipc_proto::ErrorCode> derive_file_key(
    ByteView group_key, const FileHeaderFields& fields);

// lp("VELMIR-FILE-CHUNK-v1") || u64be index || 1 for the file's last chunk, else 0.
std::array<std::uint8_t, kChunkAadSize> build_chunk_aad(std::uint64_t index, bool last);

// "ihf1." and the base64url SHA-256 of lp("VELMIR-FILE-ITEM-ID-v1") || lp(header).
std::string file_item_id(const FileHeaderFields& fields);

}  // namespace velmir::engine
