#include "serve/request_read.hpp"

#include <algorithm>
#include <cstring>

#include "base/aes_gcm.hpp"
#include "ipc-proto/chunk_batch.hpp"

namespace velmir::engine {
namespace {

constexpr std::size_t kSealedChunk = ipc_proto::kFileChunkSize + ipc_proto::kChunkSealOverhead;

std::size_t slot_offset(std::size_t i) {
    return ipc_proto::kChunkBatchReplyOutputsOffset + i * kSealedChunk;
}

}  // namespace

std::span<std::uint8_t> PlacedBatch::input(std::size_t i) const {
    const std::size_t before = i * ipc_proto::kFileChunkSize;
    const std::size_t length =
        std::min<std::size_t>(ipc_proto::kFileChunkSize, input_length - before);
    return frame.subspan(slot_offset(i) + kAesGcmNonceSize, length);
}

std::span<std::uint8_t> PlacedBatch::output(std::size_t i) const {
    return frame.subspan(slot_offset(i), input(i).size() + ipc_proto::kChunkSealOverhead);
}

std::optional<PlacedBatch> place_batch(
    std::span<const std::uint8_t, ipc_proto::kChunkBatchRequestHeadSize> head, std::uint32_t length,
    ipc_pipe::FrameBuffer& batch_space) {
    const auto batch = ipc_proto::decode_chunk_batch_request(head);
    if (!batch || length < kPlacedBatchMinimum) return std::nullopt;
    const std::size_t inputs = length - ipc_proto::kChunkBatchRequestHeadSize;
    const std::size_t count = batch->count;
    if (inputs <= (count - 1) * ipc_proto::kFileChunkSize ||
        inputs > count * ipc_proto::kFileChunkSize) {
        return std::nullopt;
    }
    const std::size_t last = inputs - (count - 1) * ipc_proto::kFileChunkSize;
    PlacedBatch placed{{}, count, inputs, {}};
    std::copy(head.begin(), head.end(), placed.head.begin());
    placed.frame = batch_space.take_to_overwrite(slot_offset(count - 1) + last +
                                                 ipc_proto::kChunkSealOverhead);
    return placed;
}

Result<RequestRead, ipc_pipe::FrameReadError> read_request(ipc_pipe::PipeIo& io,
                                                           std::uint32_t body_limit,
                                                           ipc_pipe::FrameBuffer& request_space,
                                                           ipc_pipe::FrameBuffer& batch_space) {
    const auto length = io.read_length(body_limit);
    if (!length) return length.error();
    std::array<std::uint8_t, ipc_proto::kChunkBatchRequestHeadSize> head{};
    std::span<const std::uint8_t> head_read;
    if (*length >= kPlacedBatchMinimum) {
        if (auto filled = io.fill(head); !filled) return filled.error();
        head_read = head;
        if (auto placed = place_batch(head, *length, batch_space)) {
            for (std::size_t i = 0; i < placed->count; ++i) {
                if (auto filled = io.fill(placed->input(i)); !filled) {
                    batch_space.wipe();
                    return filled.error();
                }
            }
            return RequestRead{{}, placed};
        }
    }
    const std::span<std::uint8_t> body = request_space.take(*length);
    std::copy(head_read.begin(), head_read.end(), body.begin());
    if (auto filled = io.fill(body.subspan(head_read.size())); !filled) {
        request_space.wipe();
        return filled.error();
    }
    return RequestRead{body, std::nullopt};
}

}  // namespace velmir::engine
