/*
 * Carries the account calls to the dashboard and sorts what comes back. Sending fails only when no
 * reply arrives; judging the status is left to the caller, which passes its own table to the
 * lookup here. Sign-in replies go through one more step that checks body, status and JSON in that
 * order. Request bodies with secrets are built separately, in a buffer sized before it is filled.
 */
#include "account/dashboard_request.hpp"

#include <array>
#include <string>

#include "base/json_writer.hpp"

namespace velmir::agent::account {
namespace {

template <class Sink>
void write_text_object(
    Sink& sink, std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    JsonWriter<Sink> json(sink);
    json.begin_object();
    for (const auto& [key, value] : members) json.string_member(key, value);
    json.end_object();
}

}  // namespace

Result<HttpReply, engine_client::CommandError> send_dashboard_request(const GatewayConfig& gateway,
                                                                      const DashboardCall& call) {
    // The address and header row are locals declared before the request, so they outlast the send
    // call that uses them.
    std::string url = gateway.base_url;
    url.append(call.path);
    std::array<HttpHeader, 1> headers{{{"Content-Type", call.content_type}}};
    HttpRequest request;
    request.method = call.method;
    request.url = url;
    if (!call.content_type.empty()) request.headers = headers;
    request.bearer = call.bearer;
    request.body = call.body;
    request.body_limit = call.body_limit;
    auto reply = gateway.http->send(request);
    if (!reply) return gateway_unreachable();
    return std::move(*reply);
}

// The first row with the status wins, so a second row for the same status would have no effect.
engine_client::CommandError status_error(long status, std::span<const StatusCode> table) {
    for (const auto& row : table) {
        if (row.status == status) return engine_client::command_error(row.code);
    }
    return gateway_unreachable();
}

Result<SecretJson, engine_client::CommandError> signed_in_reply_json(
    const HttpReply& reply, std::span<const StatusCode> table) {
    if (reply.body_fault != BodyFault::None) return gateway_unreachable();
    if (reply.status < 200 || reply.status > 299) return status_error(reply.status, table);
    auto document = parse_secret_reply_json(reply.body);
    if (!document) return gateway_unreachable();
    return std::move(*document);
}

SecureString json_text_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    // The object is written twice, first only to count its bytes and then into a buffer of exactly
    // that size: {"password":"abc"} counts 18. The text therefore never has to grow, which could
    // leave a copy of the secret in freed memory. Both passes must write the same members.
    CountingSink counter;
    write_text_object(counter, members);
    SecureString text(static_cast<std::size_t>(counter.total()), '\0');
    BufferSink sink(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    write_text_object(sink, members);
    return text;
}

}  // namespace velmir::agent::account
