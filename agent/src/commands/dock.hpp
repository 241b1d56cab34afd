#pragma once
// The Dock and the tools panel beside it.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent {

inline constexpr std::array kDockCommands{
    CommandEntry{.name = "dock_wait",
                 .windows = kDock,
                 .checks_window = true,
                 .args = {optional_text_arg("seen")}},
    CommandEntry{.name = "dock_action",
                 .windows = kDock,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("action")}},
    CommandEntry{.name = "tools_action",
                 .windows = kTools,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("action"), optional_text_arg("value")}},
};

}  // namespace velmir::agent
