/*
 * Posts the token and verifier as JSON, turns the reply into a document or an error with the help
 * of the status table, and reads the sign-in from that document and the reply's auth_token; the
 * first step that fails ends the call with its own error.
 */
#include "account/token_exchange.hpp"

#include "account/dashboard_request.hpp"

namespace velmir::agent::account {
namespace {

using AgentCode = engine_client::AgentErrorCode;
using EngineCode = ipc_proto::ErrorCode;

constexpr StatusCode kExchangeStatuses[] = {
    {400, AgentCode::social_failed}, {401, AgentCode::social_failed},
    {403, AgentCode::social_failed}, {404, AgentCode::wrong_address},
    {405, AgentCode::wrong_address}, {429, EngineCode::rate_limited},
};

}  // namespace

Result<DashboardSignIn, engine_client::CommandError> exchange_one_time_token(
    const GatewayConfig& gateway, std::string_view one_time_token, std::string_view verifier) {
    auto reply = [&] {
        // The text holding both values is local to the lambda, so it is destroyed once the request
        // returns, before the reply is read.
        const SecureString body =
            json_text_object({{"token", one_time_token}, {"verifier", verifier}});
        return send_dashboard_request(gateway, {.method = HttpMethod::Post,
                                                .path = gateway.social_verify_path,
                                                .content_type = kJsonType,
                                                .body = body});
    }();
    if (!reply) return reply.error();
    const auto document = signed_in_reply_json(*reply, kExchangeStatuses);
    if (!document) return document.error();
    return read_exchange_reply(*document, reply->auth_token);
}

}  // namespace velmir::agent::account
