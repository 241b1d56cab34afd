#pragma once
// The account's commands: the session, email and browser sign-in, and the workspace of the
// signed-in account.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent {

// Bodies (commands/account.cpp).
CommandReply social_link_command(CommandCall& call);
CommandReply workspace_command(CommandCall& call);  // commands/workspace.cpp

inline constexpr std::array kAccountCommands{
    CommandEntry{.name = "session_info", .windows = kMainAndTools},
    CommandEntry{.name = "logout", .windows = kMain},
    CommandEntry{
        .name = "login", .windows = kMain, .args = {text_arg("email"), text_arg("password")}},
    CommandEntry{.name = "social_login", .windows = kMain, .args = {text_arg("provider")}},
    CommandEntry{.name = "social_open", .windows = kMain},
    CommandEntry{.name = "social_link", .windows = kMain, .body = social_link_command},
    CommandEntry{.name = "social_cancel", .windows = kMain},
    CommandEntry{.name = "workspace", .windows = kMainAndTools, .body = workspace_command},
};

}  // namespace velmir::agent
