#pragma once
// Group and user ids: 16 bytes inside tokens and file headers, 36-character lowercase UUID text
// everywhere else.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::engine {

using Uuid = std::array<std::uint8_t, 16>;

// 32 lowercase hex digits, high nibble first, grouped 8-4-4-4-12 by "-".
std::string format_uuid(const Uuid& bytes);

// Only the form format_uuid writes: 36 bytes, "-" at 8, 13, 18 and 23, 0-9 or a-f elsewhere.
std::optional<Uuid> parse_uuid(std::string_view text);

// The group a new item is protected for and the user who protects it.
struct GroupAndUser {
    Uuid group;
    Uuid user;
};

// Both ids of a request read once, where it arrives; none unless both are UUID text as
// parse_uuid reads it.
std::optional<GroupAndUser> parse_group_and_user(std::string_view group_id,
                                                 std::string_view user_id);

}  // namespace velmir::engine
