#pragma once
// Whole reads and writes on the host's standard streams, which may be pipes of any kind.

#include <cstdint>
#include <span>

namespace velmir::host {

// Fills the buffer; false at end of input or on a read failure (interruptions are repeated).
bool read_exact(int input, std::span<std::uint8_t> buffer) noexcept;

// Writes every byte; false when the output is closed or fails.
bool write_exact(int output, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace velmir::host
