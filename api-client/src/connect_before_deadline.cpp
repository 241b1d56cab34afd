/*
 * Connects a stream socket without waiting past a deadline. The socket starts out non-blocking so
 * that connect returns at once; await_connect then polls for the outcome, and the socket is made
 * blocking again before the caller receives it.
 */
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "api-client/tls_connection.hpp"

namespace velmir::api {
namespace {

// A time-out reported by the kernel counts the same as a passed deadline.
ApiErrorKind kind_of(int error) {
    return error == ETIMEDOUT ? ApiErrorKind::Timeout : ApiErrorKind::Network;
}

// Waits for the non-blocking connect to finish, re-reading the time left after interruptions.
ApiResult<void> await_connect(int fd, const Deadline& deadline) {
    for (;;) {
        const auto left = deadline.remaining();
        if (!left) {
            return ApiErrorKind::Timeout;
        }
        pollfd entry{fd, POLLOUT, 0};
        // poll takes an int, so a longer remaining time is capped at about 24 days in
        // milliseconds.
        const auto wait = std::min<std::chrono::milliseconds::rep>(left->count(),
                                                                   std::numeric_limits<int>::max());
        const int ready = poll(&entry, 1, static_cast<int>(wait));
        if (ready == 0) {
            return ApiErrorKind::Timeout;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ApiErrorKind::Network;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // Being ready only means that the connect has ended; SO_ERROR tells whether it succeeded.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return ApiErrorKind::Network;
        }
        return error == 0 ? ApiResult<void>{} : ApiResult<void>{kind_of(error)};
    }
}

}  // namespace

ApiResult<UniqueFd> connect_before_deadline(const sockaddr* address, socklen_t length,
                                            const Deadline& deadline) {
    if (!deadline.remaining()) {
        return ApiErrorKind::Timeout;
    }
    UniqueFd socket_fd{socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!socket_fd.valid()) {
        return ApiErrorKind::Network;
    }
    if (connect(socket_fd.get(), address, length) != 0) {
        // EINPROGRESS is the usual answer while a non-blocking connect is still under way; a
        // connect that succeeds at once skips the wait.
        if (errno != EINPROGRESS) {
            return kind_of(errno);
        }
        if (auto done = await_connect(socket_fd.get(), deadline); !done) {
            return done.error();
        }
    }
    // From here on every wait is bounded by the socket's own time-outs.
    const int flags = fcntl(socket_fd.get(), F_GETFL);
    // Clears O_NONBLOCK alone and keeps the other status flags.
    if (flags < 0 || fcntl(socket_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return ApiErrorKind::Network;
    }
    return socket_fd;
}

}  // namespace velmir::api
