#pragma once
// Whole reads and writes on the host's standard streams, which may be pipes of any kind.

#include <chrono>
#include <cstdint>
#include <span>

namespace velmir::host {

// Fills the buffer; false at end of input or on a read failure (interruptions are repeated).
bool read_exact(int input, std::span<std::uint8_t> buffer) noexcept;

// Reads `length` bytes and throws them away, in a small scratch area that is wiped afterwards;
// never past `length`, never after `deadline`, and not once `stall` went by without a byte. True
// when all of them came; false when input ended or failed first, or a bound ended the wait.
bool discard_exact(int input, std::uint64_t length, std::chrono::steady_clock::time_point deadline,
                   std::chrono::milliseconds stall) noexcept;

// Writes every byte; false when the output is closed or fails.
bool write_exact(int output, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace velmir::host
