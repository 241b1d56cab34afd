/*
 * Wraps read, write and send so that callers need not handle short transfers or interrupted calls.
 * Writes and sends share put_all, which shrinks the span by what each step moved; reads build up
 * from read_some through read_up_to to read_exact, which differ in how they treat the end of
 * input.
 */
#include "base/whole_io.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmir {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Moves the whole buffer with `step` (a write or a send), however many pieces it takes.
template <class Step>
Result<void, IoError> put_all(std::span<const std::uint8_t> bytes, Step step) {
    while (!bytes.empty()) {
        const ssize_t done = step(bytes);
        if (done < 0 && errno == EINTR) continue;
        // Bytes moved by earlier steps are not reported, so after an error the caller cannot tell
        // how much went out.
        if (done < 0) return IoError::Failed;
        if (done == 0) return IoError::Ended;
        bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return {};
}

}  // namespace

Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return put_all(bytes, [fd](std::span<const std::uint8_t> rest) {
        return ::write(fd, rest.data(), rest.size());
    });
}

Result<void, IoError> write_all(int fd, std::string_view text) {
    return write_all(fd, bytes_of(text));
}

Result<void, IoError> send_all(int socket, std::span<const std::uint8_t> bytes) {
    return put_all(bytes, [socket](std::span<const std::uint8_t> rest) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error, where SIGPIPE would by
        // default end the process.
        return ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
    });
}

Result<void, IoError> send_all(int socket, std::string_view text) {
    return send_all(socket, bytes_of(text));
}

Result<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> bytes) {
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        // Zero passes through as a success: the end of input, or an empty buffer.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return IoError::Failed;
    }
}

Result<std::size_t, IoError> read_up_to(int fd, std::span<std::uint8_t> bytes) {
    std::size_t have = 0;
    while (have < bytes.size()) {
        auto got = read_some(fd, bytes.subspan(have));
        if (!got) return got.error();
        // The end of input is no error here; a count below the buffer's size tells the caller
        // about it.
        if (*got == 0) break;
        have += *got;
    }
    return have;
}

Result<void, IoError> read_exact(int fd, std::span<std::uint8_t> bytes) {
    auto got = read_up_to(fd, bytes);
    if (!got) return got.error();
    // Input that ends early is Ended even if some bytes arrived, and those stay in the buffer. An
    // empty buffer succeeds without a read.
    if (*got < bytes.size()) return IoError::Ended;
    return {};
}

}  // namespace velmir
