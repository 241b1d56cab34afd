#pragma once

#include <cstddef>
#include <cstdint>

namespace velmir::detail {

// The base64url coder's wide path: 32 characters a step with AVX2 where the processor has it, so
// that a megabyte token costs a fraction of a character-at-a-time loop. Each function does the
// whole steps it can and says how far it got; the caller finishes the rest (and, for a decode,
// finds the fault in a step the wide path refused). Without AVX2 both do nothing.

// Encodes whole groups of 3 bytes from `in` (n bytes) to `out`, which must hold the encoding of
// all n; gives the count of bytes encoded, a multiple of 3 (their 4/3 characters are written).
std::size_t base64url_encode_wide(const std::uint8_t* in, std::size_t n, char* out) noexcept;

// Decodes whole groups of 4 characters from `in` (n characters) to `out`, which must hold the
// decoding of all n, and stops before the first step that holds a character outside the
// alphabet; gives the count of characters decoded, a multiple of 4 (their 3/4 bytes are written).
std::size_t base64url_decode_wide(const char* in, std::size_t n, std::uint8_t* out) noexcept;

}  // namespace velmir::detail
