#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace velmir {

// Reads and writes that go on through interrupted calls and short counts, so that a caller sees
// a whole buffer moved or the reason it was not. errno still holds the failed call's error.
enum class IoError : std::uint8_t {
    Failed,  // the call failed (see errno)
    Ended,   // end of file before the buffer was full, or a write that took nothing
};

// Writes every byte.
Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void, IoError> write_all(int fd, std::string_view text);
// Sends every byte on a socket; a peer that has gone is a failure, never a SIGPIPE.
Result<void, IoError> send_all(int socket, std::span<const std::uint8_t> bytes);
Result<void, IoError> send_all(int socket, std::string_view text);

// Fills the whole buffer: a shorter stream is Ended.
Result<void, IoError> read_exact(int fd, std::span<std::uint8_t> bytes);
// Fills the buffer as far as the stream goes: how many bytes were read (fewer at its end).
Result<std::size_t, IoError> read_up_to(int fd, std::span<std::uint8_t> bytes);
// One read, tried again when interrupted: how many bytes it gave, 0 at the end.
Result<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> bytes);

}  // namespace velmir
