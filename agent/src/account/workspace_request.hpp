#pragma once
// The workspace as the dashboard tells it, for the signed-in session.

#include <optional>
#include <string_view>

#include "account/workspace_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// GETs the workspace path with the session's token as bearer. 200: the body (at most 4,194,304
// bytes of UTF-8 holding one JSON value, else "gateway_unreachable") read by read_workspace with
// this device's id; 401 "login_required" (the caller then drops the session that sent the
// token); 403 "denied"; 404 and 405 "wrong_address"; 429 "rate_limited"; any other status,
// other 2xx included, "gateway_unreachable". The body of a failure status is not looked at.
Result<WorkspaceReply, engine_client::CommandError> fetch_workspace_from_dashboard(
    const GatewayConfig& gateway, std::string_view token,
    std::optional<std::string_view> device_id);

}  // namespace velmir::agent::account
