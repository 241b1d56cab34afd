#pragma once
// Desktop Assist: the popup's long poll and actions, and its preferences.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent {

inline constexpr std::array kAssistCommands{
    CommandEntry{.name = "assist_wait",
                 .windows = kAssist,
                 .checks_window = true,
                 .args = {optional_text_arg("seq")}},
    CommandEntry{.name = "assist_action",
                 .windows = kAssist,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("action"), optional_text_arg("value")}},
    CommandEntry{
        .name = "assist_prefs", .windows = kMain, .checks_window = true, .runs = CommandRuns::Task},
    CommandEntry{.name = "assist_set",
                 .windows = kMain,
                 .checks_window = true,
                 .args = {optional_text_arg("enabled"), optional_text_arg("copyFallback"),
                          optional_text_arg("dock")}},
    CommandEntry{.name = "assist_unblock",
                 .windows = kMain,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("app")}},
};

}  // namespace velmir::agent
