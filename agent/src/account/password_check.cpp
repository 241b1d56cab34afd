#include "account/password_check.hpp"

#include "account/dashboard_request.hpp"
#include "account/reply_json.hpp"

namespace velmir::agent {
namespace {

// 200 is read by its body.
constexpr StatusCode kRecheckStatuses[] = {
    {400, "wrong_password"}, {401, "wrong_password"}, {404, "wrong_address"},
    {405, "wrong_address"},  {429, "rate_limited"},
};

}  // namespace

bool password_confirmed(std::string_view body) {
    const auto document = parse_reply_json(body);
    if (!document) return false;
    const nlohmann::json* status = member_of(*document, "status");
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
    if (reply->status != 200) return status_error(reply->status, kRecheckStatuses);
    if (reply->body_fault == BodyFault::None && password_confirmed(reply->body)) return {};
    return engine_client::command_error_from_code("wrong_password");
}

}  // namespace velmir::agent
