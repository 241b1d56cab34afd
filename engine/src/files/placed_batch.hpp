#pragma once
// A chunk batch read straight into its reply frame: each chunk where its sealed form will stand,
// so that encryption chunks are sealed in place and sent from there. The bytes cross the engine's
// memory once on the way in and once on the way out, and no second buffer of plaintext is left
// to wipe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ipc-proto/chunk_batch.hpp"

namespace velmir::engine {

// The head as sent, and for each chunk i the input bytes at the offset its sealed output takes in
// `frame` plus the nonce's size. Only the slot of the last chunk may be shorter than a whole
// chunk. `frame` is the whole reply frame, length field included; its other bytes are not written
// yet.
struct PlacedBatch {
    std::array<std::uint8_t, ipc_proto::kChunkBatchRequestHeadSize> head{};
    std::size_t count = 0;         // of chunks, as the head gives it
    std::size_t input_length = 0;  // the body's length minus the head
    std::span<std::uint8_t> frame;

    // The input of chunk i where it was read.
    std::span<std::uint8_t> input(std::size_t i) const;
    // The sealed output of chunk i around its input: nonce, sealed bytes, tag.
    std::span<std::uint8_t> output(std::size_t i) const;
};

// The size of the reply frame that a batch of `count` chunks and this body length is placed in:
// none unless its inputs fill the count of slots, all whole chunks but the last.
std::optional<std::size_t> placed_frame_size(std::size_t count, std::uint32_t length);

// The inputs put back to back in `body` (input_length bytes), as a batch read whole has them:
// for a decryption session, whose sealed chunks do not follow the slots.
void gather_placed_inputs(const PlacedBatch& placed, std::span<std::uint8_t> body);

}  // namespace velmir::engine
