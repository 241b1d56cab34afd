/*
 * Converts 16-byte ids to UUID text and back, so strictly that any accepted text formats back to
 * itself. Parsing checks the length, then walks the text once and stops at the first wrong
 * character. A pair of ids parses only if both do.
 */
#include "gateway/uuid_text.hpp"

#include "base/hex.hpp"

namespace velmir::engine {
namespace {

bool is_dash_position(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Ids are written in lowercase only; an uppercase digit is not the same id text.
std::optional<std::uint8_t> hex_value(char c) {
    if (c >= 'A' && c <= 'F') {
        return std::nullopt;
    }
    return hex_digit_value(c);
}

}  // namespace

std::string format_uuid(const Uuid& bytes) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte indexes, not text positions: four bytes make eight digits, so the first dash lands
        // at text index 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_dash_position(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const auto value = hex_value(text[i]);
        if (!value) {
            return std::nullopt;
        }
        // An even nibble fills the high half, an odd one the low: "a5" gives 0xA0, then 0xA5. Four
        // dashes leave 32 nibbles, so the index stops at 15.
        bytes[nibble / 2] =
            static_cast<std::uint8_t>(bytes[nibble / 2] | (*value << (nibble % 2 == 0 ? 4 : 0)));
        ++nibble;
    }
    return bytes;
}

std::optional<GroupAndUser> parse_group_and_user(std::string_view group_id,
                                                 std::string_view user_id) {
    const auto group = parse_uuid(group_id);
    const auto user = parse_uuid(user_id);
    if (!group || !user) {
        return std::nullopt;
    }
    return GroupAndUser{*group, *user};
}

}  // namespace velmir::engine
