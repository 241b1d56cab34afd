#pragma once
// A command's body run away from the event loop, and the one answer of its call.

#include <functional>

#include "commands/command_call.hpp"
#include "commands/command_entry.hpp"
#include "shell-fw/command.hpp"

namespace velmir::agent::commands {

// Success with the reply's JSON text, or failure with the error's object.
void answer_call(const shell_fw::Responder& responder, CommandReply reply);

// Runs `body` with `call` and answers. A job the pool lets go without running it still answers:
// "internal", like any call that ended without a result.
std::function<void()> command_job(CommandCall call, CommandBody body,
                                  shell_fw::Responder responder);

}  // namespace velmir::agent::commands
