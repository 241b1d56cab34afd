#pragma once
// Group ids, user ids and the gateway's request ids: 16 bytes inside tokens and file headers,
// 36-character UUID text everywhere else. The text is read once, where it arrives, and the bytes
// travel inward.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmir {

inline constexpr std::size_t kUuidSize = 16;
inline constexpr std::size_t kUuidTextLength = 36;

struct Uuid {
    std::array<std::uint8_t, kUuidSize> bytes{};

    // 32 lowercase hexadecimal digits, high nibble first, grouped 8-4-4-4-12 by "-".
    std::string text() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Why a text is not UUID text: the first fault from its start.
enum class UuidTextError : std::uint8_t {
    wrong_length,    // not exactly 36 bytes
    misplaced_dash,  // a byte at 8, 13, 18 or 23 (from 0) other than "-"
    not_hex_digit,   // any other byte not a hexadecimal digit of the case read
};

// Ids are written in lowercase and read so; the few readers that take what a person may have
// typed accept the digits a-f in either case.
enum class HexCase : std::uint8_t { lower, either };

// Exactly 36 bytes, "-" at 8, 13, 18 and 23, a hexadecimal digit everywhere else.
Result<Uuid, UuidTextError> parse_uuid(std::string_view text, HexCase digits = HexCase::lower);

}  // namespace velmir
