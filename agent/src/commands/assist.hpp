#pragma once
// Desktop Assist: the popup's long poll and actions, and its preferences.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/assist.cpp).
CommandReply assist_wait_command(CommandCall& call);
CommandReply assist_action_command(CommandCall& call);
CommandReply assist_prefs_command(CommandCall& call);
CommandReply assist_set_command(CommandCall& call);
CommandReply assist_unblock_command(CommandCall& call);
// The page's `seq`: decimal digits after an optional "+", within 64 bits; anything else (absent
// included) a version never reached, so the wait returns at once.
std::uint64_t read_view_seq(const std::optional<std::string>& seq) noexcept;

inline constexpr std::array kAssistCommands{
    CommandEntry{.name = "assist_wait",
                 .windows = kAssist,
                 .checks_window = true,
                 .args = {optional_text_arg("seq")},
                 .body = assist_wait_command},
    // Inline: it only hands the action to the worker's queue (a drag asks the event loop it
    // runs on), so a pick goes on without waiting for a pool thread to wake.
    CommandEntry{.name = "assist_action",
                 .windows = kAssist,
                 .checks_window = true,
                 .runs = CommandRuns::Inline,
                 .args = {text_arg("action"), optional_text_arg("value")},
                 .body = assist_action_command},
    CommandEntry{.name = "assist_prefs",
                 .windows = kMain,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .body = assist_prefs_command},
    CommandEntry{.name = "assist_set",
                 .windows = kMain,
                 .checks_window = true,
                 .args = {optional_text_arg("enabled"), optional_text_arg("copyFallback"),
                          optional_text_arg("dock")},
                 .body = assist_set_command},
    CommandEntry{.name = "assist_unblock",
                 .windows = kMain,
                 .checks_window = true,
                 .runs = CommandRuns::Task,
                 .args = {text_arg("app")},
                 .body = assist_unblock_command},
};

}  // namespace velmir::agent::commands
