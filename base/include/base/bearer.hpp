#pragma once
// A bearer token as every border takes it: at least 1 byte, every byte printable ASCII (0x21 to
// 0x7E), and no longer than that border allows. A caller may hand the engine tokens of up to
// 4,096 bytes; the gateway client sends up to 8,192, so every token the engine takes goes on, and
// a longer one from elsewhere is refused before the network.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_scan.hpp"
#include "base/result.hpp"

namespace velmir {

inline constexpr std::size_t kPipeBearerLimit = 4'096;
inline constexpr std::size_t kGatewayBearerLimit = 8'192;
static_assert(kPipeBearerLimit <= kGatewayBearerLimit, "every bearer the engine takes goes on");

enum class BearerFault : std::uint8_t {
    TooLong,    // above the border's limit, whatever its bytes
    Malformed,  // empty, or a byte outside 0x21-0x7E
};

// The length is checked first: a token over the limit is TooLong even when a byte is bad too.
inline Result<void, BearerFault> check_bearer(std::string_view bearer, std::size_t limit) noexcept {
    if (bearer.size() > limit) return BearerFault::TooLong;
    if (bearer.empty() || !all_printable(bearer)) return BearerFault::Malformed;
    return {};
}

}  // namespace velmir
