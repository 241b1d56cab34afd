#include "host_streams.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/secure_bytes.hpp"
#include "base/wait_ready.hpp"

namespace velmir::host {
namespace {

using Clock = std::chrono::steady_clock;

// Streams the browser left non-blocking wait here until they are ready again.
bool ready(int fd, short events) noexcept {
    return wait_ready(fd, events, std::nullopt) == WaitOutcome::Ready;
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
            if (!ready(input, POLLIN)) {
                return false;
            }
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool discard_exact(int input, std::uint64_t length, InputClock& clock,
                   DiscardBounds bounds) noexcept {
    std::array<std::uint8_t, 65536> scratch{};
    const Clock::time_point deadline = clock.now() + bounds.window;
    bool whole = true;
    while (length > 0) {
        const Clock::time_point until = std::min(deadline, clock.now() + bounds.stall);
        if (clock.wait_readable(input, until) != WaitOutcome::Ready) {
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
            if (!ready(output, POLLOUT)) {
                return false;
            }
        } else if (sent == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace velmir::host
