#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "base/uuid.hpp"

namespace velmir::ipc_proto {

// The one pipe protocol version spoken.
inline constexpr std::uint32_t kProtocolVersion = 1;

// Largest JSON request payload, from any caller.
inline constexpr std::uint32_t kRequestLimit = 1'572'864;

// File chunks: plaintext bytes per chunk and what sealing adds: each sealed chunk is its
// AES-GCM nonce, ciphertext and tag.
inline constexpr std::uint32_t kFileChunkSize = 524'288;
inline constexpr std::uint32_t kChunkSealOverhead = kAesGcmNonceSize + kAesGcmTagSize;
static_assert(kChunkSealOverhead == 28, "the chunk frames and the file format fix 28 bytes");
// A protected file's header, before its sealed chunks; the pipe carries it as base64url text.
inline constexpr std::size_t kFileHeaderSize = 88;
// Its first bytes: "VELMIRF" and the format version, 1. The agent tells a protected file by them.
inline constexpr std::array<std::uint8_t, 8> kFileMagic{'V', 'E', 'L', 'M', 'I', 'R', 'F', 0x01};

// The fields of a request, in bytes.
inline constexpr std::size_t kMinRequestIdLength = 8;
inline constexpr std::size_t kMaxRequestIdLength = 64;
inline constexpr std::size_t kMaxAccountIdLength = kUuidTextLength;  // group_id, user_id
inline constexpr std::size_t kMaxDeviceNameLength = 400;
inline constexpr std::size_t kMaxBase64urlTextLength = 1'398'102;
inline constexpr std::size_t kMaxTokenLength = 1'398'230;
inline constexpr std::size_t kMaxMimeTypeLength = 127;
// The largest chunk text: one whole sealed chunk in base64url.
inline constexpr std::size_t kMaxChunkDataLength =
    base64url_encoded_length(kFileChunkSize + kChunkSealOverhead);
static_assert(kMaxChunkDataLength == 699'088);
inline constexpr std::uint64_t kMaxFileSize = 2'147'483'648;
// A file session's id, 16 random bytes, and its text.
inline constexpr std::size_t kSessionIdSize = 16;
inline constexpr std::size_t kSessionTextLength = base64url_encoded_length(kSessionIdSize);
static_assert(kSessionTextLength == 22);
inline constexpr std::size_t kHeaderTextLength = base64url_encoded_length(kFileHeaderSize);
static_assert(kHeaderTextLength == 118);

// Chunk batch frames: fixed head, at most 8 chunks, and the largest payload either way.
inline constexpr std::size_t kChunkBatchRequestHeadSize = 28;
inline constexpr std::size_t kChunkBatchReplyHeadSize = 4;
inline constexpr std::size_t kMaxChunksPerBatch = 8;
inline constexpr std::uint32_t kBatchFrameLimit =
    kChunkBatchRequestHeadSize + kMaxChunksPerBatch * (kFileChunkSize + kChunkSealOverhead);

// The largest JSON reply sent to the browser host; the agent may receive half as much again.
inline constexpr std::uint32_t kHostReplyLimit = 1'048'576;
inline constexpr std::uint32_t kErrorReplyLimit = kHostReplyLimit;

// The most the engine reads of one incoming frame, by caller.
constexpr std::uint32_t frame_read_limit(bool is_agent) noexcept {
    return is_agent ? kBatchFrameLimit : kRequestLimit;
}

// The most JSON a success reply may carry, by caller.
constexpr std::uint64_t reply_limit(bool is_agent) noexcept {
    return kHostReplyLimit + (is_agent ? kHostReplyLimit / 2 : 0U);
}

static_assert(kBatchFrameLimit == 4'194'556);
static_assert(reply_limit(true) == kRequestLimit);

}  // namespace velmir::ipc_proto
