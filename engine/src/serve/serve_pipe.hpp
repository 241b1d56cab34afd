#pragma once
// The engine's pipe workers: each accepts a client, checks the program that called, then serves
// its requests one after the other until the connection ends, and accepts the next.

#include "engine/stop_signal.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// Runs the server's workers (its instance count, at least one) until every one has ended, which
// a stop request brings about; when they all ended for another reason, requests the stop itself
// so that the rest of the engine ends too.
void serve_pipe(ipc_pipe::PipeServer& server, EngineState& state, StopSignal& stop);

}  // namespace velmir::engine
