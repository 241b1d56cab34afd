#pragma once
// One file's chunks through an open engine file session: a reader thread reads input chunks into
// batches, the pump (on the caller's thread) exchanges each batch with the engine, a writer thread
// writes the outputs in order into the temporary output. Two queues of 2 between them bound the
// memory whatever the file's size; every buffer of file content is wiped when it goes.

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/engine_calls.hpp"
#include "file/chunk_plan.hpp"
#include "file/file_state.hpp"
#include "file/temp_output.hpp"

namespace velmir::agent::file {

// The session's own connection (a second one beside the begin request's). Batches are used when
// the engine offers them and the id decodes to 16 bytes. When connecting fails, "file_close" is
// tried on yet another connection and the connect error is returned.
Result<engine_client::EngineFileSession, engine_client::CommandError> open_file_session(
    const ipc_pipe::EngineClientConfig& config, std::string session_id, bool engine_offers_batch);

// A batch as the reader made it: 28 bytes kept free for the batch frame's head, then the chunks'
// input bytes back to back.
struct ChunkBatch {
    SecureBytes buffer;
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
};

// A batch's output: the engine's whole reply frame with the head skipped (batch mode), or the
// decoded chunks (per-chunk mode).
struct ChunkOutput {
    ipc_proto::Frame frame;
    SecureBytes decoded;
    std::size_t skip = 0;
    std::uint64_t plaintext = 0;

    std::span<const std::uint8_t> bytes() const;
};

// Exchanges one batch in the session's mode and checks the answer against the plan: each chunk's
// output length, and "last" set exactly on the file's last chunk. Clears `session.open` when the
// engine reports the last chunk.
Result<ChunkOutput, engine_client::CommandError> exchange_chunk_batch(
    engine_client::EngineFileSession& session, const ChunkPlan& plan, ChunkBatch& batch);

struct ChunkRunOutcome {
    UniqueFd input;
    TempOutput output;
};

// The whole chunk stage. On success hands the input (positioned after the chunks) and the output
// back; on failure both are already released (the ".part" file deleted).
Result<ChunkRunOutcome, engine_client::CommandError> run_chunk_threads(
    FileJobState& job, engine_client::EngineFileSession& session, const ChunkPlan& plan,
    UniqueFd input, TempOutput output);

}  // namespace velmir::agent::file
