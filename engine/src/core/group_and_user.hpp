#pragma once
// The group a new item is protected for and the user who protects it, as a request names them.

#include <optional>
#include <string_view>

#include "base/uuid.hpp"

namespace velmir::engine {

struct GroupAndUser {
    Uuid group;
    Uuid user;
};

// Both ids of a request read once, where it arrives; none unless both are lowercase UUID text.
std::optional<GroupAndUser> parse_group_and_user(std::string_view group_id,
                                                 std::string_view user_id);

}  // namespace velmir::engine
