#pragma once
// An engine call's outcome as a command's answer.

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "commands/command_entry.hpp"
#include "engine_client/command_error.hpp"
#include "engine_client/engine_result.hpp"

namespace velmir::agent::commands {

using engine_client::engine_result_reply;

// The result as engine_client/engine_result.hpp writes it, or the call's error.
CommandReply engine_reply(Result<engine_client::EngineResult, engine_client::CommandError> outcome);

}  // namespace velmir::agent::commands
