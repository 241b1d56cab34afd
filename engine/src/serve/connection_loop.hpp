#pragma once
// One verified connection, from its first request to its end: read a frame under its deadlines,
// answer it, write the reply whole, and wait for the next.

#include <cstdint>
#include <span>

#include "core/caller_key.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// Serves the requests of `caller` on `io` until the client leaves, a deadline passes, the stop
// event is set, a frame is refused or a reply cannot be written. Of its own it writes one event:
// a frame that another process than the checked caller wrote ends the connection as a refused
// caller does.
void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller);

// For the engine's tests only, which cannot see a reply's room from the socket: told of each
// reply that held plaintext once its room was wiped, with the pieces the reply occupied there.
// None is set outside the tests.
class ReplyWipeWatch {
  public:
    virtual ~ReplyWipeWatch() = default;
    virtual void wiped(std::span<const std::span<const std::uint8_t>> reply) = 0;
};
void watch_reply_wipes(ReplyWipeWatch* watch) noexcept;

}  // namespace velmir::engine
