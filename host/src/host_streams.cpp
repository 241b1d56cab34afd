#include "host_streams.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

#include "base/secure_bytes.hpp"

namespace velmir::host {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the stream is ready again (one the browser left non-blocking), or no later than
// `deadline` when there is one; false on a failure or once the deadline passed.
bool wait_ready(int fd, short events, std::optional<Clock::time_point> deadline = {}) noexcept {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        pollfd ready{fd, events, 0};
        const int got = ::poll(&ready, 1, timeout);
        if (got > 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
    }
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

bool discard_exact(int input, std::uint64_t length, Clock::time_point deadline,
                   std::chrono::milliseconds stall) noexcept {
    std::array<std::uint8_t, 65536> scratch{};
    bool whole = true;
    while (length > 0) {
        if (!wait_ready(input, POLLIN, std::min(deadline, Clock::now() + stall))) {
            whole = false;
            break;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, scratch.size()));
        const ssize_t got = ::read(input, scratch.data(), want);
        if (got > 0) {
            length -= static_cast<std::uint64_t>(got);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            whole = false;
            break;
        }
    }
    secure_wipe(scratch.data(), scratch.size());
    return whole;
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
