#pragma once
// The signed-in person's workspace: their projects and groups, this device's standing in each,
// and the dashboard's notices. The command "workspace" and the Desktop Assist group loader both
// run it; it keeps nothing between calls.

#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "account/workspace_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent {

struct AppState;

// After the live-session check, the engine is asked for this device's id (its failure only
// leaves the device unknown), then the dashboard with the session's token; no lock is held
// meanwhile. Callers for the same session while a load runs share it: one engine call, one GET,
// one answer for all. A 401 removes the session that sent the token, unless another has replaced
// it. "bad_settings" when the dashboard settings were refused at start-up.
Result<WorkspaceReply, engine_client::CommandError> fetch_workspace(AppState& state);
// The same, telling which session it was fetched for (set once the live-session check passed).
Result<WorkspaceReply, engine_client::CommandError> fetch_workspace(AppState& state,
                                                                    SessionId& fetched_for);

// The reply as the pages get it: every record's members in declared order, absent values null.
nlohmann::ordered_json workspace_reply_json(const WorkspaceReply& reply);

}  // namespace velmir::agent
