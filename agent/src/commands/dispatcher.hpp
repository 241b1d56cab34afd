#pragma once
// The command table put to work: the dispatcher the framework hands every call to, and the
// permission table it checks first.

#include <span>
#include <string_view>

#include "commands/command_table.hpp"
#include "shell-fw/app.hpp"
#include "shell-fw/command.hpp"

namespace velmir::agent::commands {

// The entry of a command, by exact name; none for any other text.
const CommandEntry* find_command(std::string_view name) noexcept;

// Which window may call which command: the framework checks every call against it before the
// dispatcher sees it; the isolation frame's allow-list is a second gate in front of it.
shell_fw::CommandWindowAcl command_window_acl();

// The invoke handler: false for a name that is no command (the framework then refuses with its
// not-found text), true when the call was or will be answered. In order: a command without a body
// yet is refused as not found (from a window it does not take: "bad_input"); then the arguments
// are read in the entry's order (a missing or malformed one is the framework's refusal); then a
// command that checks its window answers "bad_input" from any other; then the body runs where the
// entry says. A job the pool drops answers "internal". A reply record keeps its members' order;
// an engine's result comes sorted (commands/engine_reply.hpp).
bool dispatch_command(const shell_fw::AppHandle& app, const shell_fw::CommandRequest& request,
                      const shell_fw::Responder& responder);

// The same over any table of entries (the tests' own, with bodies the agent does not have yet).
bool dispatch_from(std::span<const CommandEntry> table, const shell_fw::AppHandle& app,
                   const shell_fw::CommandRequest& request, const shell_fw::Responder& responder);

}  // namespace velmir::agent::commands
