#pragma once
// One request payload in, one reply frame out: the checks of a JSON request in their order, the
// admission of each kind of request, the operations with their in-flight place and status entry,
// and the completion that charges the caller and writes the reply.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/caller_key.hpp"
#include "core/op_outcome.hpp"
#include "files/chunk_answers.hpp"
#include "files/placed_batch.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/request.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// Runs one admitted operation (one of Admission::Operation in serve/engine_ops.hpp; any other
// gives internal) for the caller, with every gateway call ending by the deadline. Never stops the
// process on bad input.
OpOutcome run_engine_op(EngineState& state, const CallerKey& caller,
                        const ipc_proto::EngineRequest& request, SteadyTime deadline);

// Every operation must end within this time of its request's arrival.
inline constexpr std::chrono::seconds kOperationDeadline{15};

// bad_request, unauthorized_caller, login_required, bad_token and auth_failed: the codes that
// count toward a caller's block. No other code is charged to the caller.
bool counts_as_failure(ipc_proto::ErrorCode code);

// An error reply frame with the code's fixed message; none only when no frame can be made.
std::optional<ipc_proto::Frame> error_reply(std::optional<std::string_view> id,
                                            ipc_proto::ErrorCode code,
                                            std::optional<std::uint32_t> retry_after_seconds);

// The end of every dispatched JSON request: charges the caller (a success, or one of the five
// codes as a failure), logs a failure, and writes the reply within the caller's reply limit (a
// success too large for it is answered too_large). None when no frame can be built.
std::optional<ipc_proto::Frame> finish_request(EngineState& state, const CallerKey& caller,
                                               std::string_view id, const OpOutcome& outcome,
                                               SteadyTime now);

// A reply: a frame of its own, or a chunk batch's, written in the connection's batch buffer and
// sent in pieces from there. Neither when no reply frame could be built.
struct Answer {
    std::optional<ipc_proto::Frame> frame;
    std::array<std::span<const std::uint8_t>, kMaxBatchReplyPieces> batch_pieces{};
    std::size_t batch_piece_count = 0;
    // The batch reply holds only sealed chunks: nothing in it needs wiping after it is sent.
    bool sealed_only = false;

    bool empty() const { return !frame && batch_piece_count == 0; }
    // The batch reply's pieces, in the order they are sent.
    std::span<const std::span<const std::uint8_t>> pieces() const {
        return {batch_pieces.data(), batch_piece_count};
    }
    // The whole reply as it goes out, length field included, in one buffer: for checking it.
    std::vector<std::uint8_t> joined() const {
        std::vector<std::uint8_t> bytes;
        if (frame) bytes.assign(frame->bytes().begin(), frame->bytes().end());
        for (const auto piece : pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
        return bytes;
    }
};

// The reply to one request payload (a chunk batch or JSON within the request limit), which has
// just been read whole. A batch's reply is written into `batch_space`, which the connection keeps
// from batch to batch. An empty answer ends the connection.
Answer answer_request(EngineState& state, const CallerKey& caller,
                      std::span<const std::uint8_t> payload, ipc_pipe::FrameBuffer& batch_space);

// The reply to a chunk batch that was read straight into its reply frame in `batch_space`.
Answer answer_placed_request(EngineState& state, const CallerKey& caller, const PlacedBatch& placed,
                             ipc_pipe::FrameBuffer& batch_space);

}  // namespace velmir::engine
