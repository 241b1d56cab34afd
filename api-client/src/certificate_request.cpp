/*
 * Sends a device's certificate signing request to the gateway and accepts the answer only after
 * checking it against what was asked. post_certificate_request builds the body, posts it and hands
 * the response to read_certificate_response, which reads the JSON record, converts the two dates
 * and calls check_issued_certificate with the device id and the expected key. The first step that
 * fails ends the exchange, and its error goes back to the caller.
 */
#include "api-client/certificate_request.hpp"

#include <array>

#include "api-client/gateway_text.hpp"
#include "api-client/json_record.hpp"
#include "api-client/request_bytes.hpp"
#include "base/json_writer.hpp"
#include "certificate_check.hpp"
#include "gateway_request.hpp"
#include "key-provider/device_id.hpp"

namespace velmir::api_client {

ApiResult<std::string> build_certificate_request_body(std::string_view device_id,
                                                      std::string_view certificate_request) {
    // The device id is not written into the body. Checking it here covers the path, which
    // post_certificate_request builds only after this function has succeeded.
    if (!key_provider::is_valid_device_id(device_id) || certificate_request.empty() ||
        certificate_request.size() > kMaxCertificateRequestBytes) {
        return ApiErrorKind::InvalidRequest;
    }
    JsonObjectWriter body;
    body.string_member("csr", certificate_request);
    return std::move(body).finish();
}

// Joins the parts without escaping or checking them, so the id must have passed is_valid_device_id
// before.
std::string certificate_request_path(std::string_view device_id, std::string_view suffix) {
    return "/devices/" + std::string(device_id) + std::string(suffix);
}

ApiResult<IssuedCertificate> read_certificate_response(const GatewayResponse& response,
                                                       std::string_view device_id,
                                                       std::span<const std::uint8_t> expected_key) {
    if (auto verdict = check_status(response, {200, 201}); !verdict) return verdict.error();
    static constexpr std::array<MemberRule, 4> kMembers = {
        {{"certificate"}, {"serialNumber"}, {"notBefore"}, {"notAfter"}}};
    IssuedCertificate out;
    std::string not_before;
    std::string not_after;
    // The slots must stay in the order of kMembers, because the member index from read_record
    // picks the string to fill.
    std::array<std::string*, 4> slots = {&out.certificate, &out.serial_number, &not_before,
                                         &not_after};
    const bool read = read_record(response.body, kMembers, [&](std::size_t member, auto& value) {
        return read_string_into(value, *slots[member]);
    });
    if (!read) return ApiErrorKind::MalformedResponse;
    const auto start = parse_rfc3339_utc(not_before);
    const auto end = parse_rfc3339_utc(not_after);
    // A period whose start equals its end is refused as well.
    if (!start || !end || *start >= *end) return ApiErrorKind::MalformedResponse;
    out.not_before = *start;
    out.not_after = *end;
    // The claims only view out.serial_number, so out must not change until the check is done.
    const CertificateClaims claims{out.serial_number, out.not_before, out.not_after};
    if (auto checked = check_issued_certificate(out.certificate, claims, device_id, expected_key);
        !checked) {
        return checked.error();
    }
    return out;
}

ApiResult<IssuedCertificate> post_certificate_request(const GatewayClient& client,
                                                      std::optional<std::string_view> bearer,
                                                      std::string_view device_id,
                                                      std::string_view suffix,
                                                      std::string_view certificate_request,
                                                      std::span<const std::uint8_t> expected_key) {
    const auto body = build_certificate_request_body(device_id, certificate_request);
    if (!body) return body.error();
    const auto response = send_gateway_request(client, certificate_request_path(device_id, suffix),
                                               bearer, as_bytes(*body));
    if (!response) return response.error();
    return read_certificate_response(*response, device_id, expected_key);
}

}  // namespace velmir::api_client
