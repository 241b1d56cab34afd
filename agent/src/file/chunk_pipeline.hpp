#pragma once
// One file's chunks through an open engine file session. In batch mode the caller's thread sends
// each batch's head and moves its bytes from the input to the socket, while a reply thread reads
// the engine's answers in order (at most two batches in flight), holds each to the batch it
// answers and moves it into the temporary output. The bytes go through a pipe, the kernel handing
// pages on, where the files allow it, and through one buffer per thread otherwise. In per-chunk
// mode the caller's thread takes each chunk in turn. Every buffer of file content is wiped when
// it goes. A cancel ends every wait on the engine at
// once, even one for an engine that has stopped answering.

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/engine_calls.hpp"
#include "file/chunk_plan.hpp"
#include "file/temp_output.hpp"
#include "file_state.hpp"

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
// back; on failure both are already released (nothing of the output left).
Result<ChunkRunOutcome, engine_client::CommandError> run_chunk_threads(
    FileJobState& job, engine_client::EngineFileSession& session, const ChunkPlan& plan,
    UniqueFd input, TempOutput output);

}  // namespace velmir::agent::file
