#pragma once
// A client's connection to the engine: the socket of this build, the check of the server's
// account, and one framed request and reply on it. The agent and the host link it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "ipc-pipe/engine_socket.hpp"
#include "ipc-pipe/local_socket.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/error_code.hpp"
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

// The socket of this build (engine_socket.hpp; in development builds none when the running
// program's folder is unknown, an empty path that no connect finds) and the owner of this build:
// the engine account in release builds, the client's own uid in development builds.
EngineClientConfig default_engine_client_config();

// The uid the engine must run under: `owner_uid`, else the uid of `owner_account` as the system
// names it now; none when no such account exists.
std::optional<uid_t> engine_owner_uid(const EngineClientConfig& config);

// The one reading of an I/O failure for the client.
PipeClientErrorKind classify_pipe_error(const PipeIoError& error) noexcept;

// The same for a failed read of a reply frame.
PipeClientError client_error_of(const FrameReadError& failure) noexcept;

// The code a client answers for a failed exchange with the engine: timeout, too_large, or
// engine_unavailable for every other kind.
ipc_proto::ErrorCode error_code_of(const PipeClientError& error) noexcept;

// An open connection whose server passed the owner check. Used by one thread at a time; the
// socket closes with the object.
struct EngineConnection {
    const EngineClientConfig* client_config = nullptr;  // for reconnecting; outlives the connection
    UniqueFd socket;
    std::chrono::milliseconds io_timeout{kFrameCompletionTimeout};
    MonotonicClock::time_point last_used{};
    // An eventfd of the caller's (it outlives the connection): once readable, every wait of an
    // exchange ends at once (Closed), whatever the engine does meanwhile.
    std::optional<int> cancel_event;

    // False once a failed exchange has dropped the socket.
    bool is_open() const noexcept { return socket.valid(); }
};

// Opens the socket, waiting while the engine's queue is full until the connect time-out, and
// checks the server's uid (SO_PEERCRED) against the expected owner. `last_used` is now.
Result<EngineConnection, PipeClientError> open_engine_connection(const EngineClientConfig& config);

// One request frame out (its length, then `request`) and one reply frame back, on the
// connection's time-outs: the reply's first byte within io_timeout of the wait's start, the rest
// within io_timeout of that byte. The reply is returned whole, length field included.
Result<ipc_proto::Frame, PipeClientError> send_and_receive(EngineConnection& connection,
                                                           std::span<const std::uint8_t> request,
                                                           std::uint32_t max_reply);

}  // namespace velmir::ipc_pipe
