#pragma once
// Text protection: a text into a token for a group, and a token back into its text.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent {

inline constexpr std::array kTextCommands{
    CommandEntry{.name = "encrypt_text",
                 .windows = kMainAndTools,
                 .args = {text_arg("text"), text_arg("groupId")}},
    CommandEntry{.name = "decrypt_text", .windows = kMainAndTools, .args = {text_arg("token")}},
};

}  // namespace velmir::agent
