#include "ipc-pipe/pipe_io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>  // explicit_bzero
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/wait_ready.hpp"

namespace velmir::ipc_pipe {
namespace {

PipeIoError os_error(int error) noexcept {
    return PipeIoError{PipeIoErrorKind::Os, error};
}

// Room for the writer's credentials and nothing more: descriptors a client may have sent along
// do not fit, and the kernel closes them and marks the message as cut.
constexpr std::size_t kCredentialsSpace = CMSG_SPACE(sizeof(ucred));

// Whether a received message names `expected` as its writer and carries nothing else.
bool written_by(const msghdr& message, pid_t expected) noexcept {
    if ((message.msg_flags & MSG_CTRUNC) != 0) return false;
    bool named = false;
    for (const cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(header))) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS ||
            header->cmsg_len != CMSG_LEN(sizeof(ucred))) {
            return false;
        }
        ucred writer{};
        std::memcpy(&writer, CMSG_DATA(header), sizeof writer);
        named = writer.pid == expected;
    }
    return named;
}

// A move into a socket has no MSG_NOSIGNAL: a peer that went away would end the whole process
// with SIGPIPE. While one runs, this thread holds the signal back, and a signal raised meanwhile
// is taken off again before the thread's mask is put back. The kernel raises it also for a move
// that returns the bytes it moved before it met the closed peer, so whether the move failed does
// not tell.
class PipeSignalHeld {
  public:
    PipeSignalHeld() noexcept {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &kept_);
        was_pending_ = pipe_pending();
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    ~PipeSignalHeld() {
        if (!was_pending_ && pipe_pending()) {
            const timespec now{};
            while (sigtimedwait(&pipe_only_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &kept_, nullptr);
    }

  private:
    static bool pipe_pending() noexcept {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t pipe_only_{};
    sigset_t kept_{};
    bool was_pending_ = false;
};

}  // namespace

PipeIo::PipeIo(int socket, std::optional<int> cancel_event,
               std::chrono::milliseconds first_byte_timeout,
               std::chrono::milliseconds completion_timeout) noexcept
    : socket_(socket),
      cancel_event_(cancel_event),
      first_byte_timeout_(first_byte_timeout),
      completion_timeout_(completion_timeout) {}

Result<void, PipeIoError> PipeIo::wait_until_ready(short events, Deadline deadline) noexcept {
    std::array<pollfd, 2> fds{pollfd{socket_, events, 0},
                              pollfd{cancel_event_.value_or(-1), POLLIN, 0}};
    switch (wait_ready(std::span(fds.data(), cancel_event_ ? 2 : 1), deadline)) {
        case WaitOutcome::TimedOut:
            return PipeIoError{PipeIoErrorKind::TimedOut};
        case WaitOutcome::Failed:
            return os_error(errno);
        case WaitOutcome::Ready:
            break;
    }
    // The socket goes first: an error or hang-up shows in the next receive or send.
    if (fds[0].revents != 0) {
        return {};
    }
    return PipeIoError{PipeIoErrorKind::ConnectionAborted};
}

void PipeIo::expect_sender(pid_t pid) noexcept {
    const int on = 1;
    // Already set on an engine's connection (inherited from its listening socket); a failure
    // here shows as unnamed messages, which are refused.
    ::setsockopt(socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    expected_sender_ = pid;
}

Result<std::size_t, PipeIoError> PipeIo::receive(std::span<std::uint8_t> buffer) noexcept {
    if (!expected_sender_) {
        const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) return os_error(errno);
        return static_cast<std::size_t>(got);
    }
    // The kernel never joins the bytes of two writers in one receive on such a socket, so one
    // name covers every byte of it.
    alignas(cmsghdr) std::array<std::uint8_t, kCredentialsSpace> control{};
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) return os_error(errno);
    if (got > 0 && !written_by(message, *expected_sender_)) {
        explicit_bzero(buffer.data(), static_cast<std::size_t>(got));
        return PipeIoError{PipeIoErrorKind::ForeignSender};
    }
    return static_cast<std::size_t>(got);
}

bool PipeIo::cancelled() const noexcept {
    if (!cancel_event_) return false;
    pollfd event{*cancel_event_, POLLIN, 0};
    while (::poll(&event, 1, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return event.revents != 0;
}

Result<std::size_t, PipeIoError> PipeIo::read(std::span<std::uint8_t> buffer,
                                              Deadline deadline) noexcept {
    if (buffer.empty()) {
        return std::size_t{0};
    }
    const std::size_t wanted = std::min(buffer.size(), kMaxBytesPerCall);
    return receive_until([&] { return receive(buffer.first(wanted)); }, deadline);
}

template <class Attempt>
Result<std::size_t, PipeIoError> PipeIo::receive_until(Attempt attempt,
                                                       Deadline deadline) noexcept {
    for (;;) {
        const Result<std::size_t, PipeIoError> got = attempt();
        if (got.ok() || got.error().kind != PipeIoErrorKind::Os) {
            return got;
        }
        switch (got.error().os_error) {
            case EINTR:
                continue;
            case EAGAIN:
                if (auto waited = wait_until_ready(POLLIN, deadline); !waited) {
                    return waited.error();
                }
                continue;
            case ECONNRESET:
            case EPIPE:
                return std::size_t{0};  // the peer is gone: end of stream
            default:
                return got.error();
        }
    }
}

Result<std::size_t, PipeIoError> PipeIo::read_some(std::span<std::uint8_t> buffer) noexcept {
    const Deadline deadline = first_progress_ ? *first_progress_ + completion_timeout_
                                              : MonotonicClock::now() + first_byte_timeout_;
    auto got = read(buffer, deadline);
    if (got && *got > 0 && !first_progress_) {
        first_progress_ = MonotonicClock::now();
    }
    return got;
}

Result<std::size_t, PipeIoError> PipeIo::write(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) {
        return std::size_t{0};
    }
    return send_some(std::span(&bytes, 1), 0);
}

Result<std::size_t, PipeIoError> PipeIo::send_some(
    std::span<const std::span<const std::uint8_t>> pieces, std::size_t skip) noexcept {
    // A batch reply is its head and eight outputs at most; more pieces wait for the next call.
    std::array<iovec, 16> parts{};
    std::size_t count = 0;
    std::size_t length = 0;
    for (auto piece : pieces) {
        piece = piece.subspan(std::min(skip, piece.size()));
        skip = 0;
        if (count == parts.size() || length == kMaxBytesPerCall) break;
        const std::size_t take = std::min(piece.size(), kMaxBytesPerCall - length);
        if (take == 0) continue;
        parts[count++] = iovec{const_cast<std::uint8_t*>(piece.data()), take};
        length += take;
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    return send_until([&] { return ::sendmsg(socket_, &message, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

template <class Attempt>
Result<std::size_t, PipeIoError> PipeIo::send_until(Attempt attempt) noexcept {
    const Deadline deadline = MonotonicClock::now() + completion_timeout_;
    for (;;) {
        const ssize_t sent = attempt();
        if (sent > 0) {
            return static_cast<std::size_t>(sent);
        }
        if (sent == 0) {
            return PipeIoError{PipeIoErrorKind::WriteZero};
        }
        switch (errno) {
            case EINTR:
                continue;
            case EAGAIN:
                if (auto waited = wait_until_ready(POLLOUT, deadline); !waited) {
                    return waited.error();
                }
                continue;
            case EPIPE:
            case ECONNRESET:
            case ENOTCONN:
                return PipeIoError{PipeIoErrorKind::BrokenPipe};
            default:
                return os_error(errno);
        }
    }
}

Result<std::size_t, PipeIoError> PipeIo::splice_in(int pipe, std::size_t size) noexcept {
    if (expected_sender_) return os_error(EPERM);
    if (size == 0) return std::size_t{0};
    const Deadline deadline = first_progress_ ? *first_progress_ + completion_timeout_
                                              : MonotonicClock::now() + first_byte_timeout_;
    auto moved = receive_until(
        [&]() -> Result<std::size_t, PipeIoError> {
            const ssize_t got = ::splice(socket_, nullptr, pipe, nullptr,
                                         std::min(size, kMaxBytesPerCall), SPLICE_F_NONBLOCK);
            if (got < 0) return os_error(errno);
            return static_cast<std::size_t>(got);
        },
        deadline);
    if (moved && *moved > 0 && !first_progress_) first_progress_ = MonotonicClock::now();
    return moved;
}

Result<std::size_t, PipeIoError> PipeIo::splice_out(int pipe, std::size_t size) noexcept {
    if (size == 0) return std::size_t{0};
    const PipeSignalHeld held;
    return send_until([&] {
        return ::splice(pipe, nullptr, socket_, nullptr, std::min(size, kMaxBytesPerCall),
                        SPLICE_F_NONBLOCK);
    });
}

Result<void, PipeIoError> PipeIo::write_all(std::span<const std::uint8_t> bytes) noexcept {
    return write_all(std::span(&bytes, 1));
}

Result<void, PipeIoError> PipeIo::write_all(
    std::span<const std::span<const std::uint8_t>> pieces) noexcept {
    std::size_t skip = 0;  // bytes of the first piece left that earlier sends took
    for (;;) {
        while (!pieces.empty() && skip == pieces.front().size()) {
            pieces = pieces.subspan(1);
            skip = 0;
        }
        if (pieces.empty()) return {};
        auto sent = send_some(pieces, skip);
        if (!sent) {
            return sent.error();
        }
        skip += *sent;
        while (!pieces.empty() && skip > pieces.front().size()) {
            skip -= pieces.front().size();
            pieces = pieces.subspan(1);
        }
    }
}

Result<void, FrameReadError> PipeIo::fill(std::span<std::uint8_t> buffer) noexcept {
    while (!buffer.empty()) {
        auto got = read_some(buffer);
        if (!got) {
            return FrameReadError{FrameReadErrorKind::Io, got.error()};
        }
        if (*got == 0) {
            return FrameReadError{FrameReadErrorKind::Closed};
        }
        buffer = buffer.subspan(*got);
    }
    return {};
}

std::span<std::uint8_t> FrameBuffer::take(std::size_t size) {
    wipe();
    const bool grows = size > capacity_;
    const auto bytes = take_to_overwrite(size);
    if (grows) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

std::span<std::uint8_t> FrameBuffer::take_to_overwrite(std::size_t size) {
    if (size > capacity_) {
        wipe();
        // Not zero-filled: these bytes are all written before any is read, and filling megabytes
        // that are about to be overwritten cost as much as reading them in.
        block_.reset(new std::uint8_t[size]);
        capacity_ = size;
    }
    used_ = std::max(used_, size);
    return {block_.get(), size};
}

void FrameBuffer::wipe() noexcept {
    if (used_ > 0) explicit_bzero(block_.get(), used_);
    used_ = 0;
}

Result<std::uint32_t, FrameReadError> PipeIo::read_length(std::uint32_t body_limit) noexcept {
    start_frame();
    std::array<std::uint8_t, ipc_proto::kFrameLengthSize> header{};
    if (auto filled = fill(header); !filled) {
        return filled.error();
    }
    const std::uint32_t length = ipc_proto::load_frame_length(header.data());
    if (length == 0) {
        return FrameReadError{FrameReadErrorKind::Closed};
    }
    if (length > body_limit) {
        return FrameReadError{FrameReadErrorKind::TooLarge, {}, length};
    }
    return length;
}

Result<ipc_proto::Frame, FrameReadError> PipeIo::read_frame(std::uint32_t body_limit) {
    const auto read = read_length(body_limit);
    if (!read) {
        return read.error();
    }
    const std::uint32_t length = *read;
    // Filled by the read below; a read that fails wipes the frame whole as it goes.
    auto frame = ipc_proto::Frame::for_overwrite(ipc_proto::kFrameLengthSize + length);
    ipc_proto::store_frame_length(frame.data(), length);
    if (auto filled = fill({frame.data() + ipc_proto::kFrameLengthSize, length}); !filled) {
        return filled.error();  // the frame wipes what had arrived as it goes
    }
    return frame;
}

}  // namespace velmir::ipc_pipe
