/*
 * Turns a protected file's fields into its fixed binary header and back, and derives values from
 * that header. The file key and the item id both take the output of encode_file_header behind a
 * label of their own, so a change to the layout changes both. build_chunk_aad stands apart and
 * needs only a chunk's position.
 */
#include "sessions/file_header.hpp"

#include <cstring>
#include <string_view>

#include "base/base64url.hpp"
#include "base/hkdf.hpp"
#include "base/sha256.hpp"
#include "core/error_mapping.hpp"
#include "ipc-proto/limits.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
constexpr std::string_view kFileKeyLabel = "VELMIR-FILE-KEY-v1";
constexpr std::string_view kChunkAadLabel = "VELMIR-FILE-CHUNK-v1";
constexpr std::string_view kFileItemIdLabel = "VELMIR-FILE-ITEM-ID-v1";

// Writes the low `width` bytes, highest first: 524,288 (0x80000) in 4 bytes becomes 00 08 00 00.
// Higher bytes of a larger value are dropped.
void put_be(std::uint8_t* at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

std::uint64_t get_be(const std::uint8_t* at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// lp(label) || lp(header): the input of the file key's info and of the file item id.
Bytes label_and_header(std::string_view label, const FileHeaderFields& fields) {
    const FileHeaderBytes header = encode_file_header(fields);
    Bytes out;
    out.reserve(4 + label.size() + 4 + header.size());
    (void)key_provider::push_length_prefixed(out, key_provider::as_bytes(label));
    (void)key_provider::push_length_prefixed(out, header);
    return out;
}

}  // namespace

// The offsets must match those in parse_file_header: 8 + 4 + 16 + 16 + 4 + 8 + 32 = 88 bytes.
FileHeaderBytes encode_file_header(const FileHeaderFields& fields) {
    FileHeaderBytes header{};
    std::memcpy(header.data(), ipc_proto::kFileMagic.data(), ipc_proto::kFileMagic.size());
    put_be(header.data() + 8, fields.gdek_version, 4);
    std::memcpy(header.data() + 12, fields.group_id.bytes.data(), kUuidSize);
    std::memcpy(header.data() + 28, fields.user_id.bytes.data(), kUuidSize);
    put_be(header.data() + 44, ipc_proto::kFileChunkSize, 4);
    put_be(header.data() + 48, fields.size, 8);
    std::memcpy(header.data() + 56, fields.salt.data(), 32);
    return header;
}

velmir::Result<FileHeaderFields, ErrorCode> parse_file_header(ByteView bytes) {
    // The length is tested first, as the other two tests read up to byte 47 of the input.
    if (bytes.size() != kFileHeaderSize ||
        std::memcmp(bytes.data(), ipc_proto::kFileMagic.data(), ipc_proto::kFileMagic.size()) !=
            0 ||
        get_be(bytes.data() + 44, 4) != ipc_proto::kFileChunkSize) {
        return ErrorCode::bad_token;
    }
    FileHeaderFields fields;
    fields.gdek_version = static_cast<std::uint32_t>(get_be(bytes.data() + 8, 4));
    std::memcpy(fields.group_id.bytes.data(), bytes.data() + 12, kUuidSize);
    std::memcpy(fields.user_id.bytes.data(), bytes.data() + 28, kUuidSize);
    fields.size = get_be(bytes.data() + 48, 8);
    std::memcpy(fields.salt.data(), bytes.data() + 56, 32);
    return fields;
}

velmir::Result<key_provider::LockedBuffer, ErrorCode> derive_file_key(
    ByteView group_key, const FileHeaderFields& fields) {
    auto key = key_provider::alloc_locked(32);
    if (!key) {
        return to_error_code(key.error());
    }
    // The whole header goes into the info, so a header with another size, group or version gives
    // another key, and chunks sealed under the first no longer open.
    const Bytes info = label_and_header(kFileKeyLabel, fields);
    if (!hkdf_sha256(group_key, fields.salt, info, key.value().bytes())) {
        return ErrorCode::internal;  // the buffer is wiped when `key` is released
    }
    return std::move(key).value();
}

// Index and end mark are authenticated with the chunk, so a chunk put in another place or given
// the wrong end mark does not open. The length is 4 + 20 + 8 + 1 = 33 bytes.
std::array<std::uint8_t, kChunkAadSize> build_chunk_aad(std::uint64_t index, bool last) {
    std::array<std::uint8_t, kChunkAadSize> aad{};
    put_be(aad.data(), kChunkAadLabel.size(), 4);
    std::memcpy(aad.data() + 4, kChunkAadLabel.data(), kChunkAadLabel.size());
    put_be(aad.data() + 4 + kChunkAadLabel.size(), index, 8);
    aad[kChunkAadSize - 1] = last ? 1 : 0;
    return aad;
}

// Takes only the header and no secret, so the same header gives the same id.
std::string file_item_id(const FileHeaderFields& fields) {
    return "ihf1." + crypto_base64url_encode(sha256(label_and_header(kFileItemIdLabel, fields)));
}

}  // namespace velmir::engine
