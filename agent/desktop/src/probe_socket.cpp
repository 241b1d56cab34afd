/*
 * Moves frames over a socket without blocking in the socket calls themselves. Reading fills the
 * caller's reader, which keeps a part frame between calls, so one socket needs the same reader
 * throughout. Writing goes on with whatever the kernel did not take, waiting for room until a
 * deadline.
 */
#include "probe_socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/wait_ready.hpp"

namespace velmir::desktop {

SocketState drain_frames(int socket, ProbeFrameReader& reader,
                         const std::function<void(SecureBytes)>& on_frame) {
    for (;;) {
        const std::span<std::uint8_t> space = reader.space();
        const ssize_t got = recv(socket, space.data(), space.size(), MSG_DONTWAIT);
        if (got == 0) return SocketState::Closed;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? SocketState::Open
                                                           : SocketState::Closed;
        }
        // The breaks leave only the switch, so reading goes on until the socket is empty, closed
        // or malformed. Frames handed over before a malformed one stay delivered.
        switch (reader.filled(static_cast<std::size_t>(got))) {
            case ProbeFrameReader::Step::More:
                break;
            case ProbeFrameReader::Step::Frame:
                on_frame(reader.take());
                break;
            case ProbeFrameReader::Step::Malformed:
                return SocketState::Closed;
        }
    }
}

bool send_frame(int socket, std::span<const std::uint8_t> bytes,
                std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            // A send may take only a part: of 10 bytes with 4 taken, the last 6 go round again.
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // A second at a time, then the send is tried again.
        const auto now = std::chrono::steady_clock::now();
        // Checked only when the socket took nothing, so one send is tried even after the deadline.
        // After false, part of the frame may already be written.
        if (now >= deadline) return false;
        if (wait_ready(socket, POLLOUT, std::min(deadline, now + std::chrono::seconds(1))) ==
            WaitOutcome::Failed) {
            return false;
        }
    }
    return true;
}

}  // namespace velmir::desktop
