/*
 * Works out where each chunk of a batch lies in its reply frame: placed_frame_size first decides
 * whether a body fits its count and how large the frame must be, and input and output then rely on
 * that decision for their offsets.
 */
#include "files/placed_batch.hpp"

#include <algorithm>

#include "base/aes_gcm.hpp"
#include "sessions/chunks.hpp"

namespace velmir::engine {
namespace {

constexpr std::size_t kChunk = ipc_proto::kFileChunkSize;

std::size_t slot_offset(std::size_t i) {
    return ipc_proto::kChunkBatchReplyOutputsOffset + i * kSealedChunkSize;
}

// The whole input of a slot: a plaintext chunk, or a sealed one.
std::size_t whole_input(bool opening) {
    return opening ? kSealedChunkSize : kChunk;
}

}  // namespace

std::span<std::uint8_t> PlacedBatch::input(std::size_t i) const {
    const std::size_t whole = whole_input(opening);
    // i must be below the accepted count, otherwise the unsigned subtraction could wrap and give a
    // whole chunk.
    const std::size_t length = std::min(whole, input_length - i * whole);
    return frame.subspan(slot_offset(i) + (opening ? 0 : kAesGcmNonceSize), length);
}

std::span<std::uint8_t> PlacedBatch::output(std::size_t i) const {
    const auto in = input(i);
    if (opening) {
        // A slot shorter than the seal is refused before any chunk is opened.
        const std::size_t plain =
            in.size() - std::min<std::size_t>(in.size(), ipc_proto::kChunkSealOverhead);
        return frame.subspan(slot_offset(i) + kAesGcmNonceSize, plain);
    }
    return frame.subspan(slot_offset(i), in.size() + ipc_proto::kChunkSealOverhead);
}

std::optional<std::size_t> placed_frame_size(std::size_t count, std::uint32_t length,
                                             bool opening) {
    if (length < ipc_proto::kChunkBatchRequestHeadSize || count < 1) return std::nullopt;
    const std::size_t whole = whole_input(opening);
    const std::size_t inputs = length - ipc_proto::kChunkBatchRequestHeadSize;
    // With a count of 3 the inputs must exceed two whole chunks and not exceed three, so the last
    // chunk has at least one byte.
    if (inputs <= (count - 1) * whole || inputs > count * whole) return std::nullopt;
    const std::size_t last = inputs - (count - 1) * whole;
    // A sealed last chunk already includes its overhead; a plaintext one grows by it.
    return slot_offset(count - 1) + last + (opening ? 0 : ipc_proto::kChunkSealOverhead);
}

}  // namespace velmir::engine
