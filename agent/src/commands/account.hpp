/*
 * Declares the bodies of the account commands and ties each to its page-facing name, the windows
 * it is listed for and its arguments, in one compile-time table. A body reads its arguments by
 * position, so their order in the table must match the body's indexes.
 */
#pragma once
// The account's commands: the session, email and browser sign-in, and the workspace of the
// signed-in account.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/account.cpp).
CommandReply session_info_command(CommandCall& call);
// Takes the session out of the store before the dashboard is told, and answers with an empty
// session info.
CommandReply logout_command(CommandCall& call);
CommandReply login_command(CommandCall& call);
// The provider must be both known to the body and enabled in the settings, else the answer is
// not_configured.
CommandReply social_login_command(CommandCall& call);
CommandReply social_open_command(CommandCall& call);
// Answers null when no browser sign-in has a link pending.
CommandReply social_link_command(CommandCall& call);
CommandReply social_cancel_command(CommandCall& call);
CommandReply workspace_command(CommandCall& call);  // commands/workspace.cpp

// For login, email is text 0 and password text 1; swapping the two entries would swap what the
// body reads.
inline constexpr std::array kAccountCommands{
    CommandEntry{.name = "session_info", .windows = kMainAndTools, .body = session_info_command},
    CommandEntry{.name = "logout", .windows = kMain, .body = logout_command},
    CommandEntry{.name = "login",
                 .windows = kMain,
                 .args = {text_arg("email"), text_arg("password")},
                 .body = login_command},
    CommandEntry{.name = "social_login",
                 .windows = kMain,
                 .args = {text_arg("provider")},
                 .body = social_login_command},
    CommandEntry{.name = "social_open", .windows = kMain, .body = social_open_command},
    CommandEntry{.name = "social_link", .windows = kMain, .body = social_link_command},
    CommandEntry{.name = "social_cancel", .windows = kMain, .body = social_cancel_command},
    CommandEntry{.name = "workspace", .windows = kMainAndTools, .body = workspace_command},
};

}  // namespace velmir::agent::commands
