#pragma once
// One verified connection, from its first request to its end: read a frame under its deadlines,
// answer it, write the reply whole, and wait for the next.

#include "caller_key.hpp"
#include "engine_state.hpp"
#include "ipc-pipe/pipe_io.hpp"

namespace velmir::engine {

// Serves the requests of `caller` on `io` until the client leaves, a deadline passes, the stop
// event is set, a frame is refused or a reply cannot be written. Of its own it writes one event:
// a frame that another process than the checked caller wrote ends the connection as a refused
// caller does.
void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller);

}  // namespace velmir::engine
