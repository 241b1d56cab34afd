#pragma once
// A chunk batch read straight into its reply frame, so that each chunk is turned where it lies
// and sent from there. Every chunk has a slot of a whole sealed chunk's size: an encryption
// chunk is read into its slot behind room for its nonce and sealed around itself; a decryption
// chunk fills its slot as it came (the sealed chunks lie back to back, as in the batch) and is
// opened in place, its plaintext sent from between its nonce and its tag. The bytes cross the
// engine's memory once on the way in and once on the way out, and no second buffer of plaintext
// is left to wipe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ipc-proto/chunk_batch.hpp"

namespace velmir::engine {

// The head as it was decoded when the batch was placed, and for each chunk i its input bytes
// where they were read in `frame` (not the head's `inputs`, which is empty). Only the slot of the
// last chunk may be shorter than a whole one. `frame` is the whole reply frame, length field
// included; the bytes before the first slot are not written yet.
struct PlacedBatch {
    ipc_proto::ChunkBatchRequest head;
    std::size_t input_length = 0;  // the body's length minus the head
    std::span<std::uint8_t> frame;
    bool opening = false;  // a decryption batch: each slot holds a sealed chunk

    // The count of chunks, as the head gives it.
    std::size_t count() const { return head.count; }
    // The input of chunk i where it was read.
    std::span<std::uint8_t> input(std::size_t i) const;
    // The output of chunk i: when sealing, nonce, sealed bytes and tag around its input; when
    // opening, the plaintext in place of its sealed bytes.
    std::span<std::uint8_t> output(std::size_t i) const;
};

// The size of the frame that a batch of `count` chunks and this body length is placed in: none
// unless its inputs fill the count of slots, all whole chunks (plaintext, or sealed when
// `opening`) but the last.
std::optional<std::size_t> placed_frame_size(std::size_t count, std::uint32_t length, bool opening);

}  // namespace velmir::engine
