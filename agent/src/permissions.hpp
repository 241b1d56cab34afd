#pragma once
// Which window may call which of the agent's 31 commands. The framework checks every call against
// this table before the dispatcher sees it; the isolation frame's allow-list is a second gate in
// front of it.

#include "shell-fw/command.hpp"

namespace velmir::agent {

shell_fw::CommandWindowAcl command_window_acl();

}  // namespace velmir::agent
