#include "ipc-pipe/local_socket.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>

namespace velmir::ipc_pipe {
namespace {

PipeClientError client_error(PipeClientErrorKind kind, int os_error = 0) noexcept {
    return PipeClientError{kind, os_error};
}

Result<void, PipeClientError> set_send_timeout(int socket,
                                               std::chrono::milliseconds left) noexcept {
    // A zero time-out would mean "wait for ever".
    const auto wait = std::max(left, std::chrono::milliseconds(1));
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    return {};
}

// Connects a blocking socket: a full queue of new connections makes connect wait up to the send
// time-out, which here is the time left until the deadline.
Result<void, PipeClientError> connect_until(int socket, const sockaddr_un& address,
                                            Deadline deadline) noexcept {
    for (;;) {
        const auto now = MonotonicClock::now();
        if (now >= deadline) {
            return client_error(PipeClientErrorKind::Busy);
        }
        if (auto set = set_send_timeout(
                socket, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            !set) {
            return set.error();
        }
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return {};
        }
        switch (errno) {
            case EINTR:
            case EAGAIN:
                continue;  // the deadline decides
            case ENOENT:
            case ECONNREFUSED:
                return client_error(PipeClientErrorKind::NotFound);
            default:
                return client_error(PipeClientErrorKind::Os, errno);
        }
    }
}

}  // namespace

std::optional<sockaddr_un> local_address(std::string_view path) noexcept {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

Result<UniqueFd, PipeClientError> connect_local_socket(std::string_view path, Deadline deadline) {
    if (path.empty()) {
        return client_error(PipeClientErrorKind::NotFound);
    }
    const auto address = local_address(path);
    if (!address) {
        return client_error(PipeClientErrorKind::Os, ENAMETOOLONG);
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    if (auto connected = connect_until(socket.get(), *address, deadline); !connected) {
        return connected.error();
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    return socket;
}

std::optional<uid_t> peer_uid(int socket) noexcept {
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
        return std::nullopt;
    }
    return peer.uid;
}

}  // namespace velmir::ipc_pipe
