#pragma once
// The agent's calls to the engine over the pipe: one exchange on a connection with the agent's
// error codes, the reply reader and the file sessions' release.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "engine_client/engine_result.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/request.hpp"
#include "ipc-proto/session_id.hpp"

namespace velmir::agent::engine_client {

using ipc_pipe::EngineClientConfig;
using ipc_pipe::EngineConnection;

// The failure as the agent reports it: the code ipc_pipe::error_code_of gives.
CommandError command_error_from_pipe(const ipc_pipe::PipeClientError& error);

// A connection used this long ago is replaced by a fresh one before its next exchange: the engine
// may have ended it meanwhile.
inline constexpr std::chrono::seconds kIdleReconnectAfter{5};

// Opens a connection as ipc_pipe::open_engine_connection does; every failure is
// "engine_unavailable".
Result<EngineConnection, CommandError> connect_engine(const EngineClientConfig& config);

// A connection that is closed, or idle for kIdleReconnectAfter or more, replaced by a fresh one
// (through its client_config); on failure the old one stays as it was.
Result<void, CommandError> refresh_connection(EngineConnection& connection);

// One exchange on the caller's connection. An idle connection (kIdleReconnectAfter or more since
// its last use) is replaced by a fresh one first; if that fails, its error is returned and the old
// connection stays as it was. A failed exchange closes the socket, so that a late reply to this
// request can never be read as the answer to the next: the next exchange on the connection opens a
// fresh one first. An empty request fails with "engine_unavailable" and sends nothing.
Result<ipc_proto::Frame, CommandError> exchange_frame(EngineConnection& connection,
                                                      std::span<const std::uint8_t> request,
                                                      std::uint32_t max_reply);

// One engine call on a connection of its own: connect (so an unreachable engine answers
// "engine_unavailable" before anything else is looked at), take an id, write the request, exchange
// it, read the reply; every buffer is wiped. Safe from any number of threads.
Result<EngineResult, CommandError> call_engine(const EngineClientConfig& config,
                                               const ipc_proto::EngineRequest& request);
// The same for an operation that takes no args (reset_identity's are its confirmation).
Result<EngineResult, CommandError> call_engine(const EngineClientConfig& config,
                                               ipc_proto::EngineOp op);

// The engine's reply, read by ipc_proto::read_reply: the result's JSON text on {"ok":true} ("null"
// when it has none; a view into the payload otherwise), else the code of "error" as
// command_error_from_code takes it (any of the agent's codes, with its own message) and the
// engine's retry time when it is a non-negative integer. A payload that is not JSON is
// "engine_unavailable"; one that is not a non-empty object, or a failure without a code the agent
// knows, is "internal".
Result<std::string_view, CommandError> parse_engine_reply(std::span<const std::uint8_t> payload);

// An open file session of the agent: all its requests go over its own connection.
struct EngineFileSession {
    std::string session_id;
    EngineConnection connection;
    const EngineClientConfig* client_config = nullptr;
    bool batch = false;                  // chunks travel in byte-coded batches of up to 8
    ipc_proto::SessionId session_bytes;  // the id decoded; meaningful with `batch`
    bool open = false;  // cleared once the engine has reported the session's last chunk
};

// "file_close" for the session on the given connection, which stays the caller's.
Result<EngineResult, CommandError> send_file_close(EngineConnection& connection,
                                                   std::string_view session);

// The same on a connection of its own.
Result<EngineResult, CommandError> send_file_close_reconnected(const EngineClientConfig& config,
                                                               std::string_view session);

// Releases a session: while it is open, closes it at the engine (once more on a fresh connection
// when that fails; outcomes are dropped), then closes its connection.
void drop_file_session(EngineFileSession& session);

}  // namespace velmir::agent::engine_client
