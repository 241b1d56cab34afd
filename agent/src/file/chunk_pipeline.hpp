#pragma once
// One file's chunks through an open engine file session: a reader thread reads input chunks into
// batches, the pump (on the caller's thread) sends each batch to the engine, a reply thread reads
// the engine's answers in order while the next batch goes out (at most two batches in flight), and
// a writer thread writes the outputs in order into the temporary output. Bounded queues between
// them bound the memory whatever the file's size; every buffer of file content is wiped when it
// goes. In per-chunk mode the pump exchanges one chunk at a time itself.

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
