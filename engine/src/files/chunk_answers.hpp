#pragma once
// The chunks of a file session, one by one (file_chunk, file_close) or in byte-coded batches of
// up to 8: each chunk checked against its session and sealed or opened, a batch's outputs written
// straight into its reply frame. Admission, the caller's counts, the connection's buffers and the
// reply frame's head are the pipe server's. Every function that takes the table expects the
// caller to hold `table.mutex`, as those of file_sessions.hpp do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "core/caller_key.hpp"
#include "core/op_outcome.hpp"
#include "files/placed_batch.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/error_code.hpp"
#include "sessions/file_sessions.hpp"

namespace velmir::engine {

// One chunk of the caller's session, its input already decoded. The session is named by its text
// in the JSON request; a text that is no session id's text names no session.
OpOutcome answer_file_chunk(FileSessionTable& table, const CallerKey& caller,
                            std::string_view session, std::uint64_t index,
                            std::span<const std::uint8_t> input, SteadyTime arrival);

// Always closed: a missing or foreign session changes nothing.
OpOutcome answer_file_close(FileSessionTable& table, const CallerKey& caller,
                            std::string_view session);

// The direction of the caller's own session that the batch names, after expiry; none when there
// is no such session.
std::optional<FileDirection> batch_session_direction(FileSessionTable& table,
                                                     const CallerKey& caller,
                                                     const ipc_proto::ChunkBatchRequest& batch,
                                                     SteadyTime arrival);

// The most a batch's reply frame can take: each output is its input with the seal's 28 bytes
// added (sealing) or taken away (opening).
std::size_t batch_reply_bound(const ipc_proto::ChunkBatchRequest& batch);

// The most pieces a batch reply is sent in: its head and one output per chunk.
inline constexpr std::size_t kMaxBatchReplyPieces = 1 + ipc_proto::kMaxChunksPerBatch;

// What a batch's chunks gave: the reply frame's first bytes (`frame`, as long as the whole reply:
// room for its length field and head, which are not written) and the reply's pieces in order,
// the frame from that room on, or when the chunks were opened in place that room and each
// output where it lies. Then the count of chunks and whether the last of them was the file's
// last. `sealed_only` when every output is a sealed chunk, so that nothing in the frame needs
// wiping after it is sent.
struct BatchOutputs {
    std::span<std::uint8_t> frame;
    std::array<std::span<const std::uint8_t>, kMaxBatchReplyPieces> pieces{};
    std::size_t piece_count = 0;
    std::uint8_t count = 0;
    bool last = false;
    bool sealed_only = false;
};

// A decoded batch run against its session, the outputs written into `frame`: the frame the batch
// was placed in (`placed`: its chunks are turned where they lie), or room of at least
// batch_reply_bound bytes for inputs back to back in the batch. bad_request for a missing or
// foreign session (left as it was); past the owner check every failure ends the session. A
// failure may leave the outputs of the chunks before it in `frame`.
Result<BatchOutputs, ipc_proto::ErrorCode> answer_chunk_batch(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::ChunkBatchRequest& batch,
    const PlacedBatch* placed, std::span<std::uint8_t> frame, SteadyTime arrival);

}  // namespace velmir::engine
