#pragma once
// Whole reads and writes on the host's standard streams, which may be pipes of any kind.

#include <chrono>
#include <cstdint>
#include <span>

#include "input_clock.hpp"

namespace velmir::host {

// Fills the buffer; false at end of input or on a read failure (interruptions are repeated).
bool read_exact(int input, std::span<std::uint8_t> buffer) noexcept;

// How long bytes that are read away are waited for, on the reader's clock: no longer than `stall`
// for the next byte, and no longer than `window` from the start.
struct DiscardBounds {
    std::chrono::milliseconds stall;
    std::chrono::milliseconds window;
};

// Reads `length` bytes and throws them away, in a small scratch area that is wiped afterwards;
// never past `length` nor beyond `bounds` on `clock`. True when all of them came; false when
// input ended or failed first, or a bound ended the wait.
bool discard_exact(int input, std::uint64_t length, InputClock& clock,
                   DiscardBounds bounds) noexcept;

// Writes every byte; false when the output is closed or fails.
bool write_exact(int output, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace velmir::host
