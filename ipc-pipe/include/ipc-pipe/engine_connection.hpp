#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "ipc-pipe/command_error.hpp"
#include "ipc-pipe/engine_socket.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/frame.hpp"

namespace velmir::ipc_pipe {

// How a client reaches the engine.
struct EngineClientConfig {
    std::string socket_path;
    // The uid the server must run under. Absent: the uid of `owner_account`, looked up at every
    // connect. Development builds set it to the client's own uid.
    std::optional<uid_t> owner_uid;
    std::string owner_account{kEngineAccountName};
    // How long a connect may wait while the engine's queue of new connections is full.
    std::chrono::milliseconds connect_timeout{5000};
    // The first-byte and completion time-out of every exchange.
    std::chrono::milliseconds io_timeout{kFrameCompletionTimeout};
};

// The socket of this build (engine_socket_path; an empty path when there is none, which no
// connect finds) and the owner of this build: the engine account in release builds, the client's
// own uid in development builds.
EngineClientConfig default_engine_client_config();

// The failure kinds of the client, in the order of their checks.
enum class PipeClientErrorKind : std::uint8_t {
    NotFound,       // no socket of that name, or nobody listening on it: the engine is not running
    Busy,           // the engine's queue of new connections stayed full until the connect deadline
    OwnerMismatch,  // the server runs under another uid than the expected one
    AccountLookup,  // the engine account does not exist
    TimedOut,       // a send or a reply did not complete in time
    TooLarge,       // the reply announced more than the caller accepts
    Closed,         // the engine closed the connection, a send moved nothing, a reply was cut short
                    // or announced a length of 0
    Os,             // any other failure; `os_error` holds its errno
};

struct PipeClientError {
    PipeClientErrorKind kind;
    int os_error = 0;

    friend bool operator==(const PipeClientError&, const PipeClientError&) = default;
};

// The one reading of an I/O failure for the client.
PipeClientErrorKind classify_pipe_error(const PipeIoError& error) noexcept;

// timeout, too_large, or engine_unavailable for every other kind.
CommandError command_error_from_pipe(const PipeClientError& error);

// An open connection whose server passed the owner check. Used by one thread at a time; the
// socket closes with the object.
struct EngineConnection {
    const EngineClientConfig* client_config = nullptr;  // for reconnecting; outlives the connection
    UniqueFd socket;
    std::chrono::milliseconds io_timeout{kFrameCompletionTimeout};
    MonotonicClock::time_point last_used{};

    // False once a failed exchange has dropped the socket.
    bool is_open() const noexcept { return socket.valid(); }
};

// A connection used this long ago is replaced by a fresh one before its next exchange: the engine
// may have ended it meanwhile.
inline constexpr std::chrono::seconds kIdleReconnectAfter{5};

// The reply the agent accepts to a JSON request and to a chunk batch.
inline constexpr std::uint32_t kMaxJsonReply = 1'572'864;
inline constexpr std::uint32_t kMaxBatchReply = 4'194'556;

// Opens the socket, waiting while the engine's queue is full until the connect time-out, and
// checks the server's uid (SO_PEERCRED) against the expected owner. `last_used` is now.
Result<EngineConnection, PipeClientError> open_engine_connection(const EngineClientConfig& config);

// One request frame out (its length, then `request`) and one reply frame back, on the
// connection's time-outs: the reply's first byte within io_timeout of the wait's start, the rest
// within io_timeout of that byte. The reply is returned whole, length field included.
Result<ipc_proto::Frame, PipeClientError> send_and_receive(EngineConnection& connection,
                                                           std::span<const std::uint8_t> request,
                                                           std::uint32_t max_reply);

// The agent's forms of the two steps, failing with a CommandError ("engine_unavailable" for
// every connect failure).
Result<EngineConnection, CommandError> connect_engine(const EngineClientConfig& config);

// One exchange on the caller's connection. An idle connection (kIdleReconnectAfter or more since
// its last use) is replaced by a fresh one first; if that fails, its error is returned and the old
// connection stays as it was. A failed exchange closes the socket, so that a late reply to this
// request can never be read as the answer to the next: the next exchange on the connection opens a
// fresh one first. An empty request fails with "engine_unavailable" and sends nothing.
Result<ipc_proto::Frame, CommandError> exchange_frame(EngineConnection& connection,
                                                      std::span<const std::uint8_t> request,
                                                      std::uint32_t max_reply);

}  // namespace velmir::ipc_pipe
