#pragma once
// The signed-in person's workspace: their projects and groups, this device's standing in each,
// and the dashboard's notices. The command "workspace" and the Desktop Assist group loader both
// run it; it keeps nothing between calls.

#include <nlohmann/json.hpp>

#include "account/account_state.hpp"
#include "account/session.hpp"
#include "account/workspace_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "settings.hpp"

namespace velmir::agent::workspace {

// What a load uses of the agent: the engine (for this device's id), the dashboard's configuration
// (or the refusal of its settings), the signed-in session and the loads in flight.
struct WorkspaceDeps {
    const ipc_pipe::EngineClientConfig& engine;
    const Result<GatewayConfig, engine_client::CommandError>& gateway;
    account::SessionStore& session;
    account::WorkspaceLoads& loads;
};

// After the live-session check, the engine is asked for this device's id (its failure only
// leaves the device unknown), then the dashboard with the session's token; no lock is held
// meanwhile. Callers for the same session while a load runs share it: one engine call, one GET,
// one answer for all. A 401 removes the session that sent the token, unless another has replaced
// it. "bad_settings" when the dashboard settings were refused at start-up.
Result<account::WorkspaceReply, engine_client::CommandError> fetch_workspace(
    const WorkspaceDeps& deps);
// The same, telling which session it was fetched for (set once the live-session check passed).
Result<account::WorkspaceReply, engine_client::CommandError> fetch_workspace(
    const WorkspaceDeps& deps, account::SessionId& fetched_for);

// The reply as the pages get it: every record's members in declared order, absent values null.
nlohmann::ordered_json workspace_reply_json(const account::WorkspaceReply& reply);

}  // namespace velmir::agent::workspace
