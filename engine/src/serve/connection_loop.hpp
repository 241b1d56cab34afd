#pragma once
// One verified connection, from its first request to its end: read a frame under its deadlines,
// answer it, write the reply whole, and wait for the next.

#include <cstdint>
#include <span>

#include "core/caller_key.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// Told of each reply that held plaintext once its room was wiped, with the pieces the reply
// occupied there: for a caller that must see the wipe happen (a reply's room cannot be seen from
// the socket).
class ReplyWipeWatch {
  public:
    virtual ~ReplyWipeWatch() = default;
    virtual void wiped(std::span<const std::span<const std::uint8_t>> reply) = 0;
};

// Serves the requests of `caller` on `io` until the client leaves, a deadline passes, the stop
// event is set, a frame is refused or a reply cannot be written. Of its own it writes one event:
// a frame that another process than the checked caller wrote ends the connection as a refused
// caller does. `watch`, when given, is told of each wiped plaintext reply.
void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller,
                      ReplyWipeWatch* watch = nullptr);

}  // namespace velmir::engine
