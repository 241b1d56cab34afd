/*
 * Parses both id texts of a request and yields the pair only when each is valid, so no caller sees
 * half a result.
 */
#include "core/group_and_user.hpp"

namespace velmir::engine {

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
