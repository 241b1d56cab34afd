/*
 * Fills the caller's buffer from OpenSSL's random generator, in slices because RAND_bytes takes an
 * int length; an empty span succeeds without a draw.
 */
#include "base/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace velmir {

CryptoResult<void> fill_random(std::span<std::uint8_t> out) {
    constexpr std::size_t kMaxDraw = INT_MAX;
    while (!out.empty()) {
        const std::size_t n = std::min(out.size(), kMaxDraw);
        if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) return CryptoError::RandomFailed;
        out = out.subspan(n);
    }
    return {};
}

}  // namespace velmir
