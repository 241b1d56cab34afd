#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ipc-proto/field_rules.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/session_id.hpp"

namespace velmir::ipc_proto {

// Byte-coded frames that carry up to 8 file chunks of one file session, raw, in one exchange.
// Integers are little-endian.

inline constexpr std::uint8_t kChunkBatchMarker = 0x00;
inline constexpr std::uint8_t kChunkBatchRequestKind = 0x01;
inline constexpr std::uint8_t kChunkBatchReplyKind = 0x81;

struct ChunkBatchRequest {
    SessionId session_id{};
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
    std::span<const std::uint8_t> inputs;  // the chunks' inputs back to back, in the payload
};

// The frame checks: at least 28 bytes, marker 0x00, kind 0x01, reserved byte 0x00 and a count
// of 1 to 8. None when any fails (the answer is bad_request). Whether the inputs fit the session
// is the engine's to check.
std::optional<ChunkBatchRequest> decode_chunk_batch_request(
    std::span<const std::uint8_t> payload) noexcept;

// For a caller that writes the outputs in place, back to back from
// kChunkBatchReplyOutputsOffset: the length field (for `outputs_length` bytes of outputs) and
// head, written into the first bytes of the whole reply frame.
inline constexpr std::size_t kChunkBatchReplyOutputsOffset =
    kFrameLengthSize + kChunkBatchReplyHeadSize;
void write_chunk_batch_reply_head(std::span<std::uint8_t, kChunkBatchReplyOutputsOffset> frame,
                                  std::uint8_t count, bool last,
                                  std::uint32_t outputs_length) noexcept;

// For a caller that reads the inputs in place, back to back from kChunkBatchRequestInputsOffset:
// the length field (for `inputs_length` bytes of inputs) and head, written into the first bytes
// of the whole request frame.
inline constexpr std::size_t kChunkBatchRequestInputsOffset =
    kFrameLengthSize + kChunkBatchRequestHeadSize;
void write_chunk_batch_request_head(std::span<std::uint8_t, kChunkBatchRequestInputsOffset> frame,
                                    const SessionId& session_id, std::uint64_t first_index,
                                    std::uint8_t count, std::uint32_t inputs_length) noexcept;

struct ChunkBatchReplyHead {
    std::uint8_t count = 0;
    bool last = false;
};

// A reply payload's first bytes read where they lie: a batch reply's head (marker 0x00, kind
// 0x81, count 1 to 8, last flag 0 or 1), or none when they are not one (the reply is then the
// engine's JSON answer).
std::optional<ChunkBatchReplyHead> read_chunk_batch_reply_head(
    std::span<const std::uint8_t> payload) noexcept;

}  // namespace velmir::ipc_proto
