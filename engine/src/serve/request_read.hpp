#pragma once
// Reading one request frame off a connection. A long chunk batch whose length fits encryption
// chunks is read straight into its reply frame, each chunk where its sealed form will stand, so
// that the chunks are sealed in place and sent from there: the bytes cross the engine's memory
// once on the way in and once on the way out, and no second buffer of plaintext is left to wipe.
// Every other frame is read whole into the request buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/limits.hpp"

namespace velmir::engine {

// Below this length a batch is read whole like any other frame: the extra receive for its head
// would cost more than the copy it saves.
inline constexpr std::uint32_t kPlacedBatchMinimum = 65'536;

// A batch read into its reply frame: the head as sent, and for each chunk i the input bytes at
// the offset its sealed output takes in `frame` plus the nonce's size. Only the slot of the last
// chunk may be shorter than a whole chunk. `frame` is the whole reply frame, length field
// included; its other bytes are not written yet.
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

// The batch with this head and body length laid out in `batch_space`, when it can be placed: a
// body of at least kPlacedBatchMinimum bytes, a batch head that decodes, and inputs that fill the
// head's count of slots, all whole chunks but the last. The slots are not written yet.
std::optional<PlacedBatch> place_batch(
    std::span<const std::uint8_t, ipc_proto::kChunkBatchRequestHeadSize> head, std::uint32_t length,
    ipc_pipe::FrameBuffer& batch_space);

// A request as read: its body in the request buffer, or a batch placed in the batch buffer.
struct RequestRead {
    std::span<const std::uint8_t> body;
    std::optional<PlacedBatch> placed;
};

// Reads the next frame under the connection's frame deadlines. A failed read wipes what had
// arrived. `body_limit` is the largest body accepted.
Result<RequestRead, ipc_pipe::FrameReadError> read_request(ipc_pipe::PipeIo& io,
                                                           std::uint32_t body_limit,
                                                           ipc_pipe::FrameBuffer& request_space,
                                                           ipc_pipe::FrameBuffer& batch_space);

}  // namespace velmir::engine
