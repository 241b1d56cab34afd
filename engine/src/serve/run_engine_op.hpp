#pragma once

#include <chrono>

#include "ipc-proto/request.hpp"
#include "state/caller_key.hpp"
#include "state/engine_state.hpp"
#include "state/op_outcome.hpp"

namespace velmir::engine {

// Runs one admitted operation (every operation but get_status, get_operation_status, file_chunk
// and file_close, which give internal) for the caller, with every gateway call ending by the
// deadline. Never stops the process on bad input.
OpOutcome run_engine_op(EngineState& state, const CallerKey& caller,
                        const ipc_proto::EngineRequest& request,
                        std::chrono::steady_clock::time_point deadline);

}  // namespace velmir::engine
