#pragma once
// The engine's server threads: the acceptor, which takes each client as it arrives; the pipe
// workers, each of which takes the next waiting client, checks the program that called, then
// serves its requests one after the other until the connection ends, and takes the next; and
// beside them the client certificate's renewal thread.

#include "engine/stop_signal.hpp"
#include "engine_state.hpp"
#include "ipc-pipe/pipe_server.hpp"

namespace velmir::engine {

// Runs the certificate-renewal thread and the server's workers (its instance count, at least
// one) until every worker has ended, which a stop request brings about; when they all ended for
// another reason, requests the stop itself so that the renewal thread and the rest of the engine
// end too. Returns once the renewal thread has ended as well.
void serve_pipe(ipc_pipe::PipeServer& server, EngineState& state, StopSignal& stop);

}  // namespace velmir::engine
