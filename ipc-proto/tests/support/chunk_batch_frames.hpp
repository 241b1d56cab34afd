#pragma once
// Whole chunk batch frames made and read at once, for the tests, fuzz targets and test programs
// that play the other end of the pipe. The agent and the engine write and read the frames in
// place (ipc-proto/chunk_batch.hpp).

#include <cstdint>
#include <optional>
#include <span>

#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/frame.hpp"

namespace velmir::ipc_proto {

// The whole request frame for 1 to 8 inputs; none for another count or a payload above the batch
// frame limit.
std::optional<Frame> encode_chunk_batch_request(
    const SessionId& session_id, std::uint64_t first_index,
    std::span<const std::span<const std::uint8_t>> inputs) noexcept;

// The whole reply frame (length field included) for 1 to 8 outputs; none for another count or
// a payload above the batch frame limit.
std::optional<Frame> encode_chunk_batch_reply(
    std::span<const std::span<const std::uint8_t>> outputs, bool last) noexcept;

struct ChunkBatchReply {
    std::uint8_t count = 0;
    bool last = false;
    std::span<const std::uint8_t> outputs;  // back to back, in the payload
};

// A whole reply payload: its head as read_chunk_batch_reply_head reads it, and the outputs.
std::optional<ChunkBatchReply> decode_chunk_batch_reply(
    std::span<const std::uint8_t> payload) noexcept;

}  // namespace velmir::ipc_proto
