#include "api-client/register_device.hpp"

#include <array>

#include "api-client/gateway_text.hpp"
#include "api-client/json_record.hpp"
#include "api-client/request_bytes.hpp"
#include "base/base64url.hpp"
#include "base/json_writer.hpp"
#include "gateway_request.hpp"
#include "key-provider/device_id.hpp"

namespace velmir::api_client {

ApiResult<std::string> build_register_body(std::string_view device_id,
                                           std::span<const std::uint8_t> public_key,
                                           std::optional<std::string_view> name) {
    if (!key_provider::is_valid_device_id(device_id) || public_key.empty() ||
        (name && !is_valid_device_name(*name))) {
        return ApiErrorKind::InvalidRequest;
    }
    JsonObjectWriter body;
    body.string_member("deviceId", device_id);
    body.string_member("publicKey", crypto_base64url_encode(public_key));
    if (name) body.string_member("name", *name);
    return std::move(body).finish();
}

ApiResult<RegisterResponse> read_register_response(const GatewayResponse& response,
                                                   std::string_view device_id) {
    if (auto verdict = check_status(response, {200, 201}); !verdict) return verdict.error();
    enum Member : std::size_t { kId, kName, kStatus, kCreatedAt };
    static constexpr std::array<MemberRule, 4> kMembers = {
        {{"id"}, {"name", false}, {"status"}, {"createdAt"}}};
    RegisterResponse out;
    const bool read = read_record(response.body, kMembers, [&](std::size_t member, auto& value) {
        switch (member) {
            case kId:
                return read_string_into(value, out.id);
            case kName: {
                bool is_null = false;
                if (!value.is_null().get(is_null) && is_null) return true;
                out.name = read_string(value);
                return out.name.has_value();
            }
            case kStatus:
                return read_string_into(value, out.status);
            default:
                return read_string(value).has_value();
        }
    });
    if (!read) return ApiErrorKind::MalformedResponse;
    if (out.id != device_id) return ApiErrorKind::ResponseMismatch;
    return out;
}

ApiResult<RegisterResponse> post_register_device(const GatewayClient& client,
                                                 std::string_view bearer,
                                                 std::string_view device_id,
                                                 std::span<const std::uint8_t> public_key,
                                                 std::optional<std::string_view> name) {
    const auto body = build_register_body(device_id, public_key, name);
    if (!body) return body.error();
    const auto response = send_gateway_request(client, "/devices", bearer, as_bytes(*body));
    if (!response) return response.error();
    return read_register_response(*response, device_id);
}

}  // namespace velmir::api_client
