#pragma once
// get_status, which the pipe server answers itself, without an in-flight place or a status
// entry.

#include "core/caller_key.hpp"
#include "core/op_outcome.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// The engine's version, its identity and registration state, the client certificate's end and
// the file flags (batches are offered to the agent alone).
OpOutcome answer_get_status(EngineState& state, const CallerKey& caller);

}  // namespace velmir::engine
