#pragma once
// Text protection: a text into a token for a group, and a token back into its text.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/text.cpp); the cores are text/text_cores.hpp.
CommandReply encrypt_text_command(CommandCall& call);
CommandReply decrypt_text_command(CommandCall& call);

inline constexpr std::array kTextCommands{
    CommandEntry{.name = "encrypt_text",
                 .windows = kMainAndTools,
                 .args = {text_arg("text"), text_arg("groupId")},
                 .body = encrypt_text_command},
    CommandEntry{.name = "decrypt_text",
                 .windows = kMainAndTools,
                 .args = {text_arg("token")},
                 .body = decrypt_text_command},
};

}  // namespace velmir::agent::commands
