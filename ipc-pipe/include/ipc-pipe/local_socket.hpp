#pragma once
// AF_UNIX stream sockets by path, the pieces every local channel's two ends share: the address,
// a connect that waits while the listener's queue is full, and the peer's account as the kernel
// reports it.

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "ipc-pipe/pipe_io.hpp"

namespace velmir::ipc_pipe {

// The failure kinds of a client, in the order of their checks.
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

// The address of the socket file at `path`; none for an empty path or one too long for it.
std::optional<sockaddr_un> local_address(std::string_view path) noexcept;

// Connects to the socket at `path`, waiting while its queue of new connections is full until the
// deadline (Busy then). NotFound when no socket of that name exists or nobody listens on it. The
// socket is non-blocking once connected.
Result<UniqueFd, PipeClientError> connect_local_socket(std::string_view path, Deadline deadline);

// The uid of the process at the other end of a connected socket (SO_PEERCRED), fixed when it
// connected; none when the kernel does not say.
std::optional<uid_t> peer_uid(int socket) noexcept;

}  // namespace velmir::ipc_pipe
