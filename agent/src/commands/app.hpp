#pragma once
// The app's own commands: what it is and how it is set, its links, its diagnosis.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/app.cpp).
CommandReply app_info_command(CommandCall& call);
CommandReply diagnose_command(CommandCall& call);
CommandReply open_link_command(CommandCall& call);

inline constexpr std::array kAppCommands{
    CommandEntry{.name = "app_info", .windows = kMain, .body = app_info_command},
    CommandEntry{.name = "open_link",
                 .windows = kMain,
                 .args = {text_arg("link")},
                 .body = open_link_command},
    CommandEntry{.name = "diagnose", .windows = kMain, .body = diagnose_command},
};

}  // namespace velmir::agent::commands
