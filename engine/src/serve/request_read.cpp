#include "serve/request_read.hpp"

#include <algorithm>
#include <array>

#include "ipc-proto/chunk_batch.hpp"

namespace velmir::engine {
namespace {

// The batch of this head laid out in `batch_space`, when it can be placed: a body of at least
// kPlacedBatchMinimum bytes, a batch head that decodes and names one of the caller's sessions,
// and inputs that fill the head's count of that session's slots. The slots are not written yet.
std::optional<PlacedBatch> place_batch(
    std::span<const std::uint8_t, ipc_proto::kChunkBatchRequestHeadSize> head, std::uint32_t length,
    ipc_pipe::FrameBuffer& batch_space, const BatchSessionLookup& session_direction) {
    const auto batch = ipc_proto::decode_chunk_batch_request(head);
    if (!batch || length < kPlacedBatchMinimum) return std::nullopt;
    const auto direction = session_direction(*batch);
    if (!direction) return std::nullopt;
    const bool opening = *direction == FileDirection::Decrypt;
    const auto size = placed_frame_size(batch->count, length, opening);
    if (!size) return std::nullopt;
    return PlacedBatch{*batch, length - ipc_proto::kChunkBatchRequestHeadSize,
                       batch_space.take_to_overwrite(*size), opening};
}

}  // namespace

Result<RequestRead, ipc_pipe::FrameReadError> read_request(
    ipc_pipe::PipeIo& io, std::uint32_t body_limit, ipc_pipe::FrameBuffer& request_space,
    ipc_pipe::FrameBuffer& batch_space, const BatchSessionLookup& session_direction) {
    const auto length = io.read_length(body_limit);
    if (!length) return length.error();
    std::array<std::uint8_t, ipc_proto::kChunkBatchRequestHeadSize> head{};
    std::span<const std::uint8_t> head_read;
    if (*length >= kPlacedBatchMinimum) {
        if (auto filled = io.fill(head); !filled) return filled.error();
        head_read = head;
        if (auto placed = place_batch(head, *length, batch_space, session_direction)) {
            for (std::size_t i = 0; i < placed->count(); ++i) {
                if (auto filled = io.fill(placed->input(i)); !filled) {
                    batch_space.wipe();
                    return filled.error();
                }
            }
            return RequestRead{{}, placed};
        }
    }
    // Every byte is read in before any is used, and a failed read wipes them: what the last
    // request left (wiped, or sealed chunks that were never secret) need not be zeroed first.
    const std::span<std::uint8_t> body = request_space.take_to_overwrite(*length);
    std::copy(head_read.begin(), head_read.end(), body.begin());
    if (auto filled = io.fill(body.subspan(head_read.size())); !filled) {
        request_space.wipe();
        return filled.error();
    }
    return RequestRead{body, std::nullopt};
}

}  // namespace velmir::engine
