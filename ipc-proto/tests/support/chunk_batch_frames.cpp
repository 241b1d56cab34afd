#include "chunk_batch_frames.hpp"

#include <cstddef>
#include <cstring>

#include "ipc-proto/limits.hpp"

namespace velmir::ipc_proto {
namespace {

// head + the pieces, or none for a count of pieces outside 1 to 8 or a payload above the batch
// frame limit.
std::optional<std::size_t> payload_size(std::size_t head,
                                        std::span<const std::span<const std::uint8_t>> pieces) {
    if (pieces.empty() || pieces.size() > kMaxChunksPerBatch) {
        return std::nullopt;
    }
    std::size_t total = head;
    for (const auto& piece : pieces) {
        if (piece.size() > kBatchFrameLimit - total) {
            return std::nullopt;
        }
        total += piece.size();
    }
    return total;
}

// The pieces back to back from `at`.
void put_back_to_back(std::uint8_t* at, std::span<const std::span<const std::uint8_t>> pieces) {
    for (const auto& piece : pieces) {
        if (!piece.empty()) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
    }
}

}  // namespace

std::optional<Frame> encode_chunk_batch_request(
    const SessionId& session_id, std::uint64_t first_index,
    std::span<const std::span<const std::uint8_t>> inputs) noexcept {
    const std::optional<std::size_t> payload = payload_size(kChunkBatchRequestHeadSize, inputs);
    if (!payload) {
        return std::nullopt;
    }
    Frame frame(kFrameLengthSize + *payload);
    write_chunk_batch_request_head(
        std::span<std::uint8_t, kChunkBatchRequestInputsOffset>(frame.data(),
                                                                kChunkBatchRequestInputsOffset),
        session_id, first_index, static_cast<std::uint8_t>(inputs.size()),
        static_cast<std::uint32_t>(*payload - kChunkBatchRequestHeadSize));
    put_back_to_back(frame.data() + kChunkBatchRequestInputsOffset, inputs);
    return frame;
}

std::optional<Frame> encode_chunk_batch_reply(
    std::span<const std::span<const std::uint8_t>> outputs, bool last) noexcept {
    const std::optional<std::size_t> payload = payload_size(kChunkBatchReplyHeadSize, outputs);
    if (!payload) {
        return std::nullopt;
    }
    Frame frame(kFrameLengthSize + *payload);
    write_chunk_batch_reply_head(std::span<std::uint8_t, kChunkBatchReplyOutputsOffset>(
                                     frame.data(), kChunkBatchReplyOutputsOffset),
                                 static_cast<std::uint8_t>(outputs.size()), last,
                                 static_cast<std::uint32_t>(*payload - kChunkBatchReplyHeadSize));
    put_back_to_back(frame.data() + kChunkBatchReplyOutputsOffset, outputs);
    return frame;
}

std::optional<ChunkBatchReply> decode_chunk_batch_reply(
    std::span<const std::uint8_t> payload) noexcept {
    const auto head = read_chunk_batch_reply_head(payload);
    if (!head) {
        return std::nullopt;
    }
    return ChunkBatchReply{head->count, head->last, payload.subspan(kChunkBatchReplyHeadSize)};
}

}  // namespace velmir::ipc_proto
