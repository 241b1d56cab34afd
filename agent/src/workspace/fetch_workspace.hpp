#pragma once
// The signed-in person's workspace: their projects and groups, this device's standing in each,
// and the dashboard's notices. The command "workspace" and the Desktop Assist group loader both
// run it; it keeps nothing between calls.

#include <nlohmann/json.hpp>

#include "account/workspace_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent {

struct AppState;

// The engine is asked for this device's id first, without the session mutex (its failure only
// leaves the device unknown); then the GET runs under the mutex, and a 401 removes the session
// before the mutex goes. "bad_settings" when the dashboard settings were refused at start-up.
Result<WorkspaceReply, engine_client::CommandError> fetch_workspace(AppState& state);

// The reply as the pages get it: every record's members in declared order, absent values null.
nlohmann::ordered_json workspace_reply_json(const WorkspaceReply& reply);

}  // namespace velmir::agent
