#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ipc-proto/field_rules.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"

namespace velmir::ipc_proto {

// Byte-coded frames that carry up to 8 file chunks of one file session, raw, in one exchange.
// Integers are little-endian.

inline constexpr std::uint8_t kChunkBatchMarker = 0x00;
inline constexpr std::uint8_t kChunkBatchRequestKind = 0x01;
inline constexpr std::uint8_t kChunkBatchReplyKind = 0x81;

inline constexpr std::size_t kSessionIdSize = 16;
using SessionId = std::array<std::uint8_t, kSessionIdSize>;

// The 22-character base64url text of a session id, as the JSON requests carry it.
std::array<char, kSessionTextLength> session_id_text(const SessionId& id) noexcept;

struct ChunkBatchRequest {
    SessionId session_id{};
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
    std::span<const std::uint8_t> inputs;  // the chunks' inputs back to back, in the payload
};

// The frame checks: at least 28 bytes, marker 0x00, kind 0x01, reserved byte 0x00 and a count
// of 1 to 8. None when any fails (the answer is bad_request).
std::optional<ChunkBatchRequest> decode_chunk_batch_request(
    std::span<const std::uint8_t> payload) noexcept;

// The plaintext length of chunk `index` of a file of `plaintext_size` bytes:
// min(size - index * 524,288, 524,288), and 0 for an index past the end.
std::uint64_t chunk_plaintext_length(std::uint64_t plaintext_size, std::uint64_t index) noexcept;

struct ChunkSlices {
    std::array<std::span<const std::uint8_t>, kMaxChunksPerBatch> chunks{};
    std::size_t count = 0;
};

// Cuts `bytes` into the `count` chunks first_index, first_index + 1, ... of a file of
// `plaintext_size` bytes, each its plaintext length plus 28 when `sealed`. None when count is
// not 1 to 8 or the lengths do not add up to exactly bytes.size().
std::optional<ChunkSlices> split_chunks(std::span<const std::uint8_t> bytes,
                                        std::uint64_t plaintext_size, std::uint64_t first_index,
                                        std::size_t count, bool sealed) noexcept;

// What a batch is checked against: its file session.
struct BatchSession {
    std::uint64_t plaintext_size = 0;
    std::uint64_t chunk_count = 0;
    std::uint64_t next_index = 0;
    bool decrypting = false;  // inputs are sealed chunks (plaintext + 28 bytes each)
};

// The session checks of a batch: every index below the chunk count, the first index the
// session's next one, and the inputs exactly the chunks' lengths. None when any fails (the
// session ends and the answer is bad_request); else the inputs, one slice per chunk.
std::optional<ChunkSlices> check_chunk_batch(const ChunkBatchRequest& batch,
                                             const BatchSession& session) noexcept;

// The whole reply frame (length field included) for 1 to 8 outputs; none for another count or
// a payload above the batch frame limit.
std::optional<Frame> encode_chunk_batch_reply(
    std::span<const std::span<const std::uint8_t>> outputs, bool last) noexcept;

// For a caller that writes the outputs in place: the size of the whole reply frame for outputs of
// these lengths (none for another count or a payload above the batch frame limit), and its
// length field and head, written into the frame's first bytes. The outputs follow, back to back,
// from kChunkBatchReplyOutputsOffset.
std::optional<std::size_t> chunk_batch_reply_size(
    std::span<const std::size_t> output_lengths) noexcept;
inline constexpr std::size_t kChunkBatchReplyOutputsOffset =
    kFrameLengthSize + kChunkBatchReplyHeadSize;
void write_chunk_batch_reply_head(std::span<std::uint8_t> frame, std::uint8_t count,
                                  bool last) noexcept;

// The agent's side: the whole request frame for 1 to 8 inputs; none for another count or a
// payload above the batch frame limit.
std::optional<Frame> encode_chunk_batch_request(
    const SessionId& session_id, std::uint64_t first_index,
    std::span<const std::span<const std::uint8_t>> inputs) noexcept;

struct ChunkBatchReply {
    std::uint8_t count = 0;
    bool last = false;
    std::span<const std::uint8_t> outputs;  // back to back, in the payload
};

// The agent's side: reads a reply payload (marker 0x00, kind 0x81, count 1 to 8, last flag 0 or
// 1); none when it is not one.
std::optional<ChunkBatchReply> decode_chunk_batch_reply(
    std::span<const std::uint8_t> payload) noexcept;

}  // namespace velmir::ipc_proto
