#include "file/spliced_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/whole_io.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::CommandError;

// What the pipe is asked to hold: a megabyte is what an unprivileged process may ask for, and
// fewer, larger moves cost fewer calls. The system may grant less, which only costs speed.
constexpr int kPipeRoom = 1 << 20;

// Refusals of the move itself, as opposed to failures of the file: the file system has no such
// move for this file, or the file's mode forbids it.
bool refused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

CommandError read_failure(const ipc_pipe::PipeIoError& error) {
    return engine_client::command_error_from_pipe(ipc_pipe::client_error_of(
        ipc_pipe::FrameReadError{ipc_pipe::FrameReadErrorKind::Io, error}));
}

CommandError closed() {
    return engine_client::command_error_from_pipe(
        ipc_pipe::client_error_of(ipc_pipe::FrameReadError{ipc_pipe::FrameReadErrorKind::Closed}));
}

CommandError send_failure(const ipc_pipe::PipeIoError& error) {
    return engine_client::command_error_from_pipe(
        ipc_pipe::PipeClientError{ipc_pipe::classify_pipe_error(error), error.os_error});
}

}  // namespace

std::optional<SplicePipe> SplicePipe::open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    int room = ::fcntl(write_end.get(), F_SETPIPE_SZ, kPipeRoom);
    if (room <= 0) room = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    if (room <= 0) return std::nullopt;
    return SplicePipe(std::move(read_end), std::move(write_end), static_cast<std::size_t>(room));
}

Result<bool, CommandError> SplicePipe::file_to_socket(int input, ipc_pipe::PipeIo& io,
                                                      std::size_t size) {
    bool first = true;
    while (size > 0) {
        const ssize_t taken = ::splice(input, nullptr, write_end_.get(), nullptr,
                                       std::min(size, room_), SPLICE_F_MOVE);
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0 && first && refused(errno)) return false;
        if (taken <= 0) return file_io_error();  // a failure, or a file shorter than planned
        first = false;
        for (auto left = static_cast<std::size_t>(taken); left > 0;) {
            auto sent = io.splice_out(read_end_.get(), left);
            if (!sent) return send_failure(sent.error());
            left -= *sent;
        }
        size -= static_cast<std::size_t>(taken);
    }
    return true;
}

Result<bool, CommandError> SplicePipe::socket_to_file(ipc_pipe::PipeIo& io, TempOutput& output,
                                                      std::size_t size, SecureBytes& buffer) {
    while (size > 0) {
        auto got = io.splice_in(write_end_.get(), std::min(size, room_));
        if (!got) return read_failure(got.error());
        if (*got == 0) return closed();
        size -= *got;
        for (std::size_t left = *got; left > 0;) {
            const ssize_t put =
                ::splice(read_end_.get(), nullptr, output.fd(), nullptr, left, SPLICE_F_MOVE);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && refused(errno)) {
                // What the pipe holds goes through the buffer, then the rest of the frame.
                if (auto drained = drain_through(left, output, buffer); !drained) {
                    return drained.error();
                }
                while (size > 0) {
                    if (buffer.size() < room_) buffer = secure_bytes_to_overwrite(room_);
                    const auto piece = std::span<std::uint8_t>(buffer).first(std::min(size, room_));
                    if (auto filled = io.fill(piece); !filled) {
                        return engine_client::command_error_from_pipe(
                            ipc_pipe::client_error_of(filled.error()));
                    }
                    if (auto written = write_all_to_file(output, piece); !written) {
                        return written.error();
                    }
                    size -= piece.size();
                }
                return false;
            }
            if (put <= 0) return file_io_error();
            left -= static_cast<std::size_t>(put);
        }
    }
    return true;
}

Result<void, CommandError> SplicePipe::drain_through(std::size_t held, TempOutput& output,
                                                     SecureBytes& buffer) {
    if (buffer.size() < room_) buffer = secure_bytes_to_overwrite(room_);
    while (held > 0) {
        const auto got = read_some(
            read_end_.get(), std::span<std::uint8_t>(buffer).first(std::min(held, buffer.size())));
        if (!got || *got == 0) return file_io_error();
        const auto piece = std::span<const std::uint8_t>(buffer).first(*got);
        if (auto written = write_all_to_file(output, piece); !written) return written.error();
        held -= *got;
    }
    return {};
}

}  // namespace velmir::agent::file
