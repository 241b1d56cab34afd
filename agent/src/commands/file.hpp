#pragma once
// File protection: the run, its progress and cancel, the output's folder, and the choice of the
// file. No command takes a file path from a page: the agent keeps dropped and chosen paths itself.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/file.cpp).
CommandReply file_run_command(CommandCall& call);
CommandReply file_progress_command(CommandCall& call);
CommandReply file_cancel_command(CommandCall& call);
CommandReply file_reveal_command(CommandCall& call);
CommandReply file_dropped_command(CommandCall& call);
CommandReply file_browse_command(CommandCall& call);
CommandReply file_intake_command(CommandCall& call);

inline constexpr std::array kFileCommands{
    CommandEntry{.name = "file_run",
                 .windows = kMainAndTools,
                 .args = {optional_text_arg("groupId")},
                 .body = file_run_command},
    CommandEntry{.name = "file_progress",
                 .windows = kMainAndTools,
                 .runs = CommandRuns::Inline,
                 .body = file_progress_command},
    CommandEntry{.name = "file_cancel",
                 .windows = kMainAndTools,
                 .runs = CommandRuns::Inline,
                 .body = file_cancel_command},
    CommandEntry{.name = "file_reveal",
                 .windows = kMainAndTools,
                 .runs = CommandRuns::Inline,
                 .body = file_reveal_command},
    CommandEntry{.name = "file_browse",
                 .windows = kMainAndTools,
                 .checks_window = true,
                 .args = {optional_text_arg("mode")},
                 .body = file_browse_command},
    CommandEntry{.name = "file_dropped",
                 .windows = kMainAndTools,
                 .runs = CommandRuns::Inline,
                 .body = file_dropped_command},
    // Whether a file came to the tools panel from outside its page, and the names of those that
    // came and were not taken: the panel protects one file at a time and says which it left.
    CommandEntry{.name = "file_intake",
                 .windows = kTools,
                 .runs = CommandRuns::Inline,
                 .body = file_intake_command},
};

}  // namespace velmir::agent::commands
