/*
 * Signs in with an email and password in one POST. The input is checked first, then the body is
 * built and sent, and the reply passes through the shared status and JSON checks before the
 * session is read from it. Each step returns its error at once, so a later step runs only on the
 * success of the one before.
 */
#include "account/email_sign_in.hpp"

#include "account/dashboard_request.hpp"

namespace velmir::agent::account {
namespace {

using AgentCode = engine_client::AgentErrorCode;
using EngineCode = ipc_proto::ErrorCode;

// No 2xx row is needed, since signed_in_reply_json looks here only for statuses outside that
// range.
constexpr StatusCode kSignInStatuses[] = {
    {400, AgentCode::bad_input},       {401, AgentCode::invalid_credentials},
    {403, AgentCode::sign_in_refused}, {404, AgentCode::wrong_address},
    {405, AgentCode::wrong_address},   {422, AgentCode::bad_input},
    {429, EngineCode::rate_limited},
};

}  // namespace

Result<void, engine_client::CommandError> check_sign_in_input(std::string_view email,
                                                              std::string_view password) {
    // Sizes are in bytes, so non-ASCII characters count more than once: a password of 1,024 bytes
    // passes and one of 1,025 does not.
    if (email.empty() || email.size() > kMaxEmailBytes || password.empty() ||
        password.size() > kMaxPasswordBytes) {
        return engine_client::command_error(engine_client::AgentErrorCode::bad_input);
    }
    return {};
}

Result<DashboardSignIn, engine_client::CommandError> sign_in_with_email(
    const GatewayConfig& gateway, std::string_view email, std::string_view password) {
    if (auto checked = check_sign_in_input(email, password); !checked) return checked.error();
    // The lambda limits the life of the body: it exists until the send returns and is gone before
    // the reply is parsed.
    auto reply = [&] {
        const SecureString body = json_text_object({{"email", email}, {"password", password}});
        return send_dashboard_request(gateway, {.method = HttpMethod::Post,
                                                .path = gateway.sign_in_path,
                                                .content_type = kJsonUtf8Type,
                                                .body = body});
    }();
    if (!reply) return reply.error();
    const auto document = signed_in_reply_json(*reply, kSignInStatuses);
    if (!document) return document.error();
    return parse_sign_in_reply(*document, reply->auth_token, email);
}

}  // namespace velmir::agent::account
