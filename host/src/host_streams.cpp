#include "host_streams.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace velmir::host {
namespace {

// A stream the browser left non-blocking: wait until it is ready again.
bool wait_ready(int fd, short events) noexcept {
    pollfd ready{fd, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_exact(int input, std::span<std::uint8_t> buffer) noexcept {
    while (!buffer.empty()) {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got > 0) {
            buffer = buffer.subspan(static_cast<std::size_t>(got));
        } else if (got == 0) {
            return false;
        } else if (errno == EAGAIN) {
            if (!wait_ready(input, POLLIN)) {
                return false;
            }
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool write_exact(int output, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t sent = ::write(output, bytes.data(), bytes.size());
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EAGAIN) {
            if (!wait_ready(output, POLLOUT)) {
                return false;
            }
        } else if (sent == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace velmir::host
