/*
 * Fails each call with the internal error code, whatever the state, caller, request or deadline
 * passed in.
 */
#include "engine/run_engine_op.hpp"

namespace velmir::engine {

OpOutcome run_engine_op(EngineState& /*state*/, const CallerKey& /*caller*/,
                        const ipc::EngineRequest& /*request*/,
                        std::chrono::steady_clock::time_point /*deadline*/) {
    return OpFailure{ipc::ErrorCode::internal};
}

}  // namespace velmir::engine
