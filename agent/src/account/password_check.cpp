/*
 * Asks the dashboard whether a password belongs to the account whose token is sent as the bearer.
 * A yes needs both status 200 and a body whose "status" member is the JSON value true; everything
 * else ends in an error.
 */
#include "account/password_check.hpp"

#include "account/dashboard_request.hpp"
#include "account/reply_json.hpp"

namespace velmir::agent::account {
namespace {

// 200 is read by its body.
using AgentCode = engine_client::AgentErrorCode;
using EngineCode = ipc_proto::ErrorCode;

// Unlike at sign-in, 400 means a wrong password here. A status without a row, such as 403, becomes
// gateway_unreachable.
constexpr StatusCode kRecheckStatuses[] = {
    {400, AgentCode::wrong_password}, {401, AgentCode::wrong_password},
    {404, AgentCode::wrong_address},  {405, AgentCode::wrong_address},
    {429, EngineCode::rate_limited},
};

}  // namespace

bool password_confirmed(std::string_view body) {
    const auto document = parse_reply_json(body);
    if (!document) return false;
    const nlohmann::json* status = member_of(*document, "status");
    // The type is tested before get, which throws on a value that is not a boolean. So
    // {"status":true} confirms, while "true" as text or the number 1 does not.
    return status != nullptr && status->is_boolean() && status->get<bool>();
}

Result<void, engine_client::CommandError> recheck_password(const GatewayConfig& gateway,
                                                           std::string_view token,
                                                           std::string_view password) {
    auto reply = [&] {
        const SecureString body = json_text_object({{"password", password}});
        return send_dashboard_request(gateway, {.method = HttpMethod::Post,
                                                .path = gateway.verify_password_path,
                                                .content_type = kJsonUtf8Type,
                                                .body = body,
                                                .bearer = token});
    }();
    if (!reply) return reply.error();
    // The status is judged before the body, so a 429 is reported as rate_limited even when its
    // body was cut off.
    if (reply->status != 200) return status_error(reply->status, kRecheckStatuses);
    if (reply->body_fault == BodyFault::None && password_confirmed(reply->body)) return {};
    return engine_client::command_error(engine_client::AgentErrorCode::wrong_password);
}

}  // namespace velmir::agent::account
