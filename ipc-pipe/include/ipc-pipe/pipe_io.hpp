#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "ipc-proto/frame.hpp"

namespace velmir::ipc_pipe {

// Deadlines are instants of the monotonic clock.
using MonotonicClock = std::chrono::steady_clock;
using Deadline = MonotonicClock::time_point;

// The completion time-out of both ends of the pipe: the engine's for the rest of a frame and each
// reply send, a client's for each send and each wait of a reply. Callers and engine rely on it.
inline constexpr std::chrono::milliseconds kFrameCompletionTimeout{15'000};
static_assert(kFrameCompletionTimeout == std::chrono::seconds(15),
              "both ends of the pipe wait 15 seconds for the rest of a frame");

// The most one receive or send call moves; a longer buffer takes several calls.
inline constexpr std::size_t kMaxBytesPerCall = 1'048'576;

enum class PipeIoErrorKind : std::uint8_t {
    TimedOut,           // the step's deadline passed before it could move a byte
    ConnectionAborted,  // the cancel event fired while the step waited
    BrokenPipe,         // a send found the peer gone
    WriteZero,          // a send moved nothing
    // A receive brought bytes that another process than the expected sender wrote (or that
    // came with what no caller sends: descriptors); see PipeIo::expect_sender.
    ForeignSender,
    Os,  // any other failure of the socket; `os_error` holds its errno
};

struct PipeIoError {
    PipeIoErrorKind kind;
    int os_error = 0;

    friend bool operator==(const PipeIoError&, const PipeIoError&) = default;
};

enum class FrameReadErrorKind : std::uint8_t {
    Closed,    // end of stream before the frame was whole (also inside the length), or length 0
    TooLarge,  // the length is above the caller's limit; no byte of the body was read
    Io,        // a receive failed; see `io`
};

struct FrameReadError {
    FrameReadErrorKind kind;
    PipeIoError io{PipeIoErrorKind::Os, 0};  // meaningful for Io only
    std::uint32_t announced_length = 0;      // meaningful for TooLarge only
};

// Room for one frame at a time on one connection, kept from one frame to the next: a fresh block
// of megabytes for every chunk batch costs more in page faults than the batch's own work. A frame
// that held anything secret is wiped once it has been used; one that held only sealed bytes may
// be left for the next frame to overwrite. Every byte ever written is wiped before the block is
// released.
class FrameBuffer {
  public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { wipe(); }

    // `size` zero bytes for the next frame (what the last one left is wiped first); the block
    // grows when it is too small.
    std::span<std::uint8_t> take(std::size_t size);
    // `size` bytes for a frame that the caller writes in full before any of it is read: what the
    // last frame left is not zeroed first, so that frame must have held nothing secret or have
    // been wiped. The block grows (the old one wiped) when it is too small.
    std::span<std::uint8_t> take_to_overwrite(std::size_t size);
    // Wipes every byte the frames since the last wipe wrote; the block stays for the next one.
    void wipe() noexcept;

  private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// The deadline context of one connection's I/O steps over a connected AF_UNIX stream socket. Every
// wait is a poll on the socket and, when there is one, on a cancel eventfd that stays readable
// once it is set (the engine's stop event). Sends never raise SIGPIPE. The socket and the eventfd
// belong to the caller and must outlive the PipeIo; one thread uses a PipeIo at a time.
//
// Frame deadlines: while no byte of the current frame has arrived, each receive may wait the
// first-byte time-out afresh; from the frame's first byte on, the whole rest of the frame must
// arrive within the completion time-out of that byte. Each send call has the completion time-out.
class PipeIo {
  public:
    PipeIo(int socket, std::optional<int> cancel_event,
           std::chrono::milliseconds first_byte_timeout,
           std::chrono::milliseconds completion_timeout) noexcept;

    // One receive of at most kMaxBytesPerCall bytes into `buffer`. Data already waiting is taken
    // even when the deadline has passed; only a wait is bounded. 0 is end of stream (also a peer
    // that reset the connection). An empty buffer reads 0 bytes at once.
    Result<std::size_t, PipeIoError> read(std::span<std::uint8_t> buffer,
                                          Deadline deadline) noexcept;

    // One receive under the frame deadlines; the first that returns data marks the frame's first
    // byte.
    Result<std::size_t, PipeIoError> read_some(std::span<std::uint8_t> buffer) noexcept;

    // One send of at most kMaxBytesPerCall bytes, within the completion time-out: the count sent
    // (at least 1). An empty span sends nothing and returns 0.
    Result<std::size_t, PipeIoError> write(std::span<const std::uint8_t> bytes) noexcept;

    // Sends until every byte is gone; each call has its own completion time-out.
    Result<void, PipeIoError> write_all(std::span<const std::uint8_t> bytes) noexcept;
    // The same for a message that lies in pieces, sent in their order as one stream of bytes
    // without first copying them together.
    Result<void, PipeIoError> write_all(
        std::span<const std::span<const std::uint8_t>> pieces) noexcept;

    // From now on every byte received must have been written by process `pid`, as the kernel
    // names the writer of each message on a socket with SO_PASSCRED set (set here; the engine's
    // listening socket has it from the start, so bytes sent before this call are named too).
    // Bytes of any other writer fail the receive with ForeignSender: the checked caller may
    // have handed the socket on to a process that was never checked.
    void expect_sender(pid_t pid) noexcept;

    // Whether the cancel event is set (never, without one).
    bool cancelled() const noexcept;

    // Forgets the first byte of the previous frame: the next receive waits the first-byte time-out.
    void start_frame() noexcept { first_progress_.reset(); }

    // Reads one whole frame (length field and body) under the frame deadlines into a zero-filled
    // buffer of exactly its size; a failed read wipes what had arrived. `body_limit` is the
    // largest body accepted.
    Result<ipc_proto::Frame, FrameReadError> read_frame(std::uint32_t body_limit);

    std::optional<Deadline> first_progress() const noexcept { return first_progress_; }

    // The two steps of a frame read for a caller that places the body itself: the length field of
    // the next frame, checked against the limit (the frame's deadlines start afresh), then the
    // body's bytes in order, piece by piece, under the same frame's deadlines. A length of 0 is
    // Closed.
    Result<std::uint32_t, FrameReadError> read_length(std::uint32_t body_limit) noexcept;
    Result<void, FrameReadError> fill(std::span<std::uint8_t> buffer) noexcept;

    // Moves between the socket and a pipe the caller owns, the kernel handing the bytes' pages on
    // instead of copying them through this process. `splice_in`: at most `size` bytes of the frame
    // being read into the pipe, under the frame's deadlines; 0 is end of stream. Its bytes pass
    // no writer check, so a socket with an expected sender refuses it (Os, EPERM).
    // `splice_out`: at most `size` bytes from the pipe to the socket within the completion
    // time-out; the count moved, at least 1 (the pipe must hold bytes).
    Result<std::size_t, PipeIoError> splice_in(int pipe, std::size_t size) noexcept;
    Result<std::size_t, PipeIoError> splice_out(int pipe, std::size_t size) noexcept;

  private:
    Result<void, PipeIoError> wait_until_ready(short events, Deadline deadline) noexcept;
    // One send of the pieces' bytes from `skip` bytes into the first (at most kMaxBytesPerCall
    // of them) within the completion time-out: the count sent, at least 1. Something is left.
    Result<std::size_t, PipeIoError> send_some(
        std::span<const std::span<const std::uint8_t>> pieces, std::size_t skip) noexcept;
    // One receive without waiting.
    Result<std::size_t, PipeIoError> receive(std::span<std::uint8_t> buffer) noexcept;
    // A receiving or sending call (`attempt`, never waiting) tried until it moves bytes, waiting
    // for the socket in between: until `deadline` for a receive, where a peer gone is the end of
    // the stream (0); within the completion time-out for a send, whose `attempt` answers as
    // send(2) does.
    template <class Attempt>
    Result<std::size_t, PipeIoError> receive_until(Attempt attempt, Deadline deadline) noexcept;
    template <class Attempt>
    Result<std::size_t, PipeIoError> send_until(Attempt attempt) noexcept;

    int socket_;
    std::optional<int> cancel_event_;
    std::chrono::milliseconds first_byte_timeout_;
    std::chrono::milliseconds completion_timeout_;
    std::optional<Deadline> first_progress_;
    std::optional<pid_t> expected_sender_;
};

}  // namespace velmir::ipc_pipe
