/*
 * Converts the binary heads of chunk batch frames to and from their fields, for requests and
 * replies alike. A writer fills the length prefix and the head and leaves the chunk data after
 * them to its caller. A reader takes the payload alone, without the prefix, and gives none for a
 * wrong marker, kind or count. Both sides share the same offsets, so a layout change has to reach
 * writer and reader together.
 */
#include "ipc-proto/chunk_batch.hpp"

#include <cstring>
#include <limits>

#include "little_endian.hpp"

namespace velmir::ipc_proto {
namespace {

// Offsets count from the start of the payload: the 16-byte session id at 2 ends at 18, and the
// 8-byte index ends at 26.
constexpr std::size_t kSessionIdOffset = 2;
constexpr std::size_t kFirstIndexOffset = 18;
constexpr std::size_t kCountOffset = 26;
constexpr std::size_t kReservedOffset = 27;

bool valid_count(std::size_t count) noexcept {
    return count >= 1 && count <= kMaxChunksPerBatch;
}

}  // namespace

std::optional<ChunkBatchRequest> decode_chunk_batch_request(
    std::span<const std::uint8_t> payload) noexcept {
    // The size test must come first: the indexing after it relies on a full head.
    if (payload.size() < kChunkBatchRequestHeadSize || payload[0] != kChunkBatchMarker ||
        payload[1] != kChunkBatchRequestKind || payload[kReservedOffset] != 0x00 ||
        !valid_count(payload[kCountOffset])) {
        return std::nullopt;
    }
    ChunkBatchRequest batch;
    std::memcpy(batch.session_id.bytes.data(), payload.data() + kSessionIdOffset, kSessionIdSize);
    batch.first_index = detail::load_le<std::uint64_t>(payload.data() + kFirstIndexOffset);
    batch.count = payload[kCountOffset];
    // The inputs stay a view into the payload and are not measured against the count here.
    batch.inputs = payload.subspan(kChunkBatchRequestHeadSize);
    return batch;
}

void write_chunk_batch_reply_head(std::span<std::uint8_t, kChunkBatchReplyOutputsOffset> frame,
                                  std::uint8_t count, bool last,
                                  std::uint32_t outputs_length) noexcept {
    // The prefix counts the head and the outputs, not its own bytes.
    store_frame_length(frame.data(),
                       static_cast<std::uint32_t>(kChunkBatchReplyHeadSize + outputs_length));
    std::uint8_t* head = frame.data() + kFrameLengthSize;
    head[0] = kChunkBatchMarker;
    head[1] = kChunkBatchReplyKind;
    head[2] = count;
    head[3] = last ? 1 : 0;
}

// The count has to be 1 to kMaxChunksPerBatch, or decode_chunk_batch_request refuses the frame.
void write_chunk_batch_request_head(std::span<std::uint8_t, kChunkBatchRequestInputsOffset> frame,
                                    const SessionId& session_id, std::uint64_t first_index,
                                    std::uint8_t count, std::uint32_t inputs_length) noexcept {
    store_frame_length(frame.data(),
                       static_cast<std::uint32_t>(kChunkBatchRequestHeadSize + inputs_length));
    std::uint8_t* head = frame.data() + kFrameLengthSize;
    head[0] = kChunkBatchMarker;
    head[1] = kChunkBatchRequestKind;
    std::memcpy(head + kSessionIdOffset, session_id.bytes.data(), kSessionIdSize);
    detail::store_le(head + kFirstIndexOffset, first_index);
    head[kCountOffset] = count;
    head[kReservedOffset] = 0x00;
}

std::optional<ChunkBatchReplyHead> read_chunk_batch_reply_head(
    std::span<const std::uint8_t> payload) noexcept {
    if (payload.size() < kChunkBatchReplyHeadSize || payload[0] != kChunkBatchMarker ||
        payload[1] != kChunkBatchReplyKind || !valid_count(payload[2]) || payload[3] > 1) {
        return std::nullopt;
    }
    return ChunkBatchReplyHead{payload[2], payload[3] == 1};
}

}  // namespace velmir::ipc_proto
