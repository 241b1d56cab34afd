/*
 * Ties three command names to the windows they serve, the text arguments they take and the bodies
 * that answer them, in one compile-time table.
 */
#pragma once
// The Dock and the tools panel beside it.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/dock.cpp).
CommandReply dock_wait_command(CommandCall& call);
CommandReply dock_action_command(CommandCall& call);
CommandReply tools_action_command(CommandCall& call);

// The array's size follows from its entries. Designated initialisers must keep CommandEntry's
// member order, so runs stays ahead of args. dock_wait leaves runs at its default, as file_run
// does, while both actions ask for Task.
inline constexpr std::array kDockCommands{
    CommandEntry{.name = "dock_wait",
                 .windows = kDock,
                 .checks_window = true,
                 .args = {optional_text_arg("seen")},
                 .body = dock_wait_command},
    CommandEntry{.name = "dock_action",
                 .windows = kDock,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("action")},
                 .body = dock_action_command},
    CommandEntry{.name = "tools_action",
                 .windows = kTools,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("action"), optional_text_arg("value")},
                 .body = tools_action_command},
};

}  // namespace velmir::agent::commands
