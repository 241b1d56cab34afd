#include "files/placed_batch.hpp"

#include <algorithm>

#include "base/aes_gcm.hpp"
#include "files/chunks.hpp"

namespace velmir::engine {
namespace {

constexpr std::size_t kChunk = ipc_proto::kFileChunkSize;

std::size_t slot_offset(std::size_t i) {
    return ipc_proto::kChunkBatchReplyOutputsOffset + i * kSealedChunkSize;
}

}  // namespace

std::span<std::uint8_t> PlacedBatch::input(std::size_t i) const {
    const std::size_t length = std::min<std::size_t>(kChunk, input_length - i * kChunk);
    return frame.subspan(slot_offset(i) + kAesGcmNonceSize, length);
}

std::span<std::uint8_t> PlacedBatch::output(std::size_t i) const {
    return frame.subspan(slot_offset(i), input(i).size() + ipc_proto::kChunkSealOverhead);
}

std::optional<std::size_t> placed_frame_size(std::size_t count, std::uint32_t length) {
    if (length < ipc_proto::kChunkBatchRequestHeadSize || count < 1) return std::nullopt;
    const std::size_t inputs = length - ipc_proto::kChunkBatchRequestHeadSize;
    if (inputs <= (count - 1) * kChunk || inputs > count * kChunk) return std::nullopt;
    const std::size_t last = inputs - (count - 1) * kChunk;
    return slot_offset(count - 1) + last + ipc_proto::kChunkSealOverhead;
}

void gather_placed_inputs(const PlacedBatch& placed, std::span<std::uint8_t> body) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < placed.count; ++i) {
        const auto input = placed.input(i);
        std::copy(input.begin(), input.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
        at += input.size();
    }
}

}  // namespace velmir::engine
