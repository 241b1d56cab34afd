#pragma once
// Reading one request frame off a connection. A long chunk batch for one of the caller's file
// sessions, whose length fits that session's chunks, is read straight into its reply frame
// (files/placed_batch.hpp); every other frame is read whole into the request buffer.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "files/placed_batch.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "sessions/file_sessions.hpp"

namespace velmir::engine {

// Below this length a batch is read whole like any other frame: the extra receive for its head
// would cost more than the copy it saves.
inline constexpr std::uint32_t kPlacedBatchMinimum = 65'536;

// A request as read: its body in the request buffer, or a batch placed in the batch buffer.
struct RequestRead {
    std::span<const std::uint8_t> body;
    std::optional<PlacedBatch> placed;
};

// The direction of the caller's own file session that a batch head names; none when there is no
// such session.
using BatchSessionLookup =
    std::function<std::optional<FileDirection>(const ipc_proto::ChunkBatchRequest&)>;

// Reads the next frame under the connection's frame deadlines. A failed read wipes what had
// arrived. `body_limit` is the largest body accepted; `session_direction` tells how a batch is
// placed.
Result<RequestRead, ipc_pipe::FrameReadError> read_request(
    ipc_pipe::PipeIo& io, std::uint32_t body_limit, ipc_pipe::FrameBuffer& request_space,
    ipc_pipe::FrameBuffer& batch_space, const BatchSessionLookup& session_direction);

}  // namespace velmir::engine
