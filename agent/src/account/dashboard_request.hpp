#pragma once
// One request to the dashboard by the conventions every account request follows: the address is
// the configured base followed by the route's path, the reply comes back whatever its status,
// and a request that got no reply at all (no connection, TLS, proxy, the 15-second limit) is
// "gateway_unreachable". Each request reads its reply by its own table.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "account/reply_json.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"
#include "http_client.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// The content types of the request bodies: the email sign-in and the password re-check name
// their character set, the one-time-token exchange sends the bare type.
inline constexpr std::string_view kJsonUtf8Type = "application/json; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json";

struct DashboardCall {
    HttpMethod method = HttpMethod::Post;
    std::string_view path{};          // from the settings; starts with "/"
    std::string_view content_type{};  // empty: no body
    std::string_view body{};
    std::optional<std::string_view> bearer{};
    std::size_t body_limit = kAccountReplyLimit;
};

Result<HttpReply, engine_client::CommandError> send_dashboard_request(const GatewayConfig& gateway,
                                                                      const DashboardCall& call);

// A compact JSON object of text members, keys in the order given (ascending), in a buffer that
// is wiped when it goes: the bodies carry passwords and one-time tokens.
SecureString json_text_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members);

inline engine_client::CommandError gateway_unreachable() {
    return engine_client::command_error(engine_client::AgentErrorCode::gateway_unreachable);
}

// One row of a request's status table.
struct StatusCode {
    long status;
    engine_client::CommandErrorCode code;
};

// The error a request's own table gives a status; a status the table does not name (a redirect,
// which is never followed, among them) is "gateway_unreachable".
engine_client::CommandError status_error(long status, std::span<const StatusCode> table);

// A sign-in reply's body as JSON, read before its status is looked at: a body that is too long,
// not UTF-8 or cut off is "gateway_unreachable" whatever the status; a status outside 2xx is
// the table's error; a 2xx body that is not one JSON value is "gateway_unreachable".
Result<SecretJson, engine_client::CommandError> signed_in_reply_json(
    const HttpReply& reply, std::span<const StatusCode> table);

}  // namespace velmir::agent::account
