#pragma once
// The engine's operation table: for each operation of ipc_proto::kEngineOps (its name, argument
// reader and whether only the agent may call it), at the same index, its admission and its body.
// An operation is added by its entry there and its entry here; its body calls into the topic
// folder that does the work.

#include <array>
#include <cstdint>

#include "core/caller_key.hpp"
#include "core/op_outcome.hpp"
#include "engine/events.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/request.hpp"
#include "state/admission.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// How a request of the operation is let in, after its checks passed.
enum class Admission : std::uint8_t {
    // Counted in the caller's rate window, then answered at once.
    Counted,
    // Work on an open file session: refused only to a blocked caller, not counted in the window,
    // then answered at once.
    SessionWork,
    // Counted in the rate window, then run as an operation: an in-flight place, an entry in the
    // operation status cache and the operation deadline.
    Operation,
};

// What a body is handed: the caller, its request's args, the request's arrival and the time by
// which every gateway call of the operation ends.
struct OpCall {
    EngineState& state;
    const CallerKey& caller;
    const ipc_proto::RequestArgs& args;
    SteadyTime arrival;
    SteadyTime deadline;
};

using OpBody = OpOutcome (*)(const OpCall& call);

struct EngineOpBody {
    ipc_proto::EngineOp op;
    Admission admission;
    OpBody body;
    const EngineEvent* done_event = nullptr;  // logged when the operation succeeds
};

// The entry of an operation of ipc_proto::kEngineOps; none for a value outside it.
const EngineOpBody* find_engine_op_body(ipc_proto::EngineOp op);

}  // namespace velmir::engine
