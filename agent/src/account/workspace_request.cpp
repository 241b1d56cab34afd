/*
 * Fetches the workspace with one GET and sorts the outcome in a fixed order: no reply, a status
 * other than 200, a faulty body, a body that does not parse, and last the workspace itself.
 */
#include "account/workspace_request.hpp"

#include "account/dashboard_request.hpp"
#include "account/reply_json.hpp"

namespace velmir::agent::account {
namespace {

// 200 is read by its body.
using AgentCode = engine_client::AgentErrorCode;
using EngineCode = ipc_proto::ErrorCode;

constexpr StatusCode kWorkspaceStatuses[] = {
    {401, EngineCode::login_required}, {403, EngineCode::denied},
    {404, AgentCode::wrong_address},   {405, AgentCode::wrong_address},
    {429, EngineCode::rate_limited},
};

}  // namespace

Result<WorkspaceReply, engine_client::CommandError> fetch_workspace_from_dashboard(
    const GatewayConfig& gateway, std::string_view token,
    std::optional<std::string_view> device_id) {
    auto reply = send_dashboard_request(gateway, {.method = HttpMethod::Get,
                                                  .path = gateway.workspace_path,
                                                  .bearer = token,
                                                  .body_limit = kWorkspaceReplyLimit});
    if (!reply) return reply.error();
    if (reply->status != 200) return status_error(reply->status, kWorkspaceStatuses);
    // Checked after the status, so a 401 with a faulty body is still "login_required".
    if (reply->body_fault != BodyFault::None) return gateway_unreachable();
    const auto answer = parse_reply_json(reply->body);
    if (!answer) return gateway_unreachable();
    // From here nothing fails: JSON that parses but has another shape, such as [], gives an empty
    // workspace.
    return read_workspace(*answer, device_id);
}

}  // namespace velmir::agent::account
