#pragma once
// What the pipe server answers itself, without an in-flight place or a status entry: the status
// of the engine, the stored outcome of an earlier request, the chunks of a file session, one by
// one or in byte-coded batches of up to 8.

#include <optional>
#include <span>
#include <string_view>

#include "ipc-proto/frame.hpp"
#include "ipc-proto/request.hpp"
#include "serve/dispatch.hpp"
#include "serve/request_read.hpp"
#include "state/caller_key.hpp"
#include "state/engine_state.hpp"
#include "state/op_outcome.hpp"

namespace velmir::engine {

// The engine's version, its identity and registration state, the client certificate's end and
// the file flags (batches are offered to the agent alone).
OpOutcome answer_get_status(EngineState& state, const CallerKey& caller);

// The caller's own stored outcome of `request_id`; bad_request when there is none.
OpOutcome answer_operation_status(EngineState& state, const CallerKey& caller,
                                  std::string_view request_id, SteadyTime arrival);

OpOutcome answer_file_chunk(EngineState& state, const CallerKey& caller,
                            const ipc_proto::FileChunkArgs& args, SteadyTime arrival);

// Always closed: a missing or foreign session changes nothing.
OpOutcome answer_file_close(EngineState& state, const CallerKey& caller,
                            const ipc_proto::FileCloseArgs& args);

// A chunk batch (the payload's first byte is 0x00): its own admission, the chunks under one
// hold of the file-session table, the outputs written straight into the reply frame in
// `batch_space`. Every error reply has id null.
Answer answer_chunk_batch(EngineState& state, const CallerKey& caller,
                          std::span<const std::uint8_t> payload, SteadyTime arrival,
                          ipc_pipe::FrameBuffer& batch_space);

// The same for a batch read straight into its reply frame in `batch_space`: encryption chunks are
// sealed in place; a decryption session's inputs are first put back to back in `request_space`.
// A refusal wipes `batch_space`.
Answer answer_placed_chunk_batch(EngineState& state, const CallerKey& caller,
                                 const PlacedBatch& placed, SteadyTime arrival,
                                 ipc_pipe::FrameBuffer& request_space,
                                 ipc_pipe::FrameBuffer& batch_space);

}  // namespace velmir::engine
