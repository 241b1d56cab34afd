#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmir {

// Bytes that are not secret (public keys, ciphertexts, wire data). Secret bytes use SecureBytes
// or a locked buffer.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Two to four byte strings joined in order.
template <class... Parts>
requires(sizeof...(Parts) >= 2 && sizeof...(Parts) <= 4) Bytes
    concat_byte_slices(const Parts&... parts) {
    const ByteView views[] = {ByteView(parts)...};
    std::size_t total = 0;
    for (const auto& v : views) total += v.size();
    Bytes out;
    out.reserve(total);
    for (const auto& v : views) out.insert(out.end(), v.begin(), v.end());
    return out;
}

}  // namespace velmir
