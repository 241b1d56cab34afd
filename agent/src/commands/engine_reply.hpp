#pragma once
// The engine's results as the pages get them (get_status, the device's identity commands, the
// diagnosis's engine part): written again with the members of every object, at every depth, in
// ascending byte order of their keys. The order the engine wrote is not kept; numbers, texts,
// booleans, arrays and null come out as they came in.

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "commands/command_entry.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent {

ReplyJson engine_result_reply(const nlohmann::json& result);

// An engine call's outcome as a command's answer: the result as above, or the call's error.
CommandReply engine_reply(Result<nlohmann::json, engine_client::CommandError> outcome);

}  // namespace velmir::agent
