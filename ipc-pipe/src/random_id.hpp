#pragma once

#include <string>

#include "base/result.hpp"
#include "ipc-pipe/command_error.hpp"

namespace velmir::ipc_pipe {

// 32 fresh random bytes as 43 base64url characters, for the agent's one-time values. A failed
// draw is "internal", never a weaker value.
Result<std::string, CommandError> random_base64url_id();

}  // namespace velmir::ipc_pipe
