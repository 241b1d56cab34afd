#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api-client/api_error.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/response_reader.hpp"

namespace velmir::api_client {

inline constexpr std::string_view kEnrolSuffix = "/certificate";
inline constexpr std::string_view kRenewSuffix = "/certificate/renew";
inline constexpr std::size_t kMaxCertificateRequestBytes = 4'096;

// The issued certificate, proved to be the one asked for.
struct IssuedCertificate {
    std::string certificate;    // PEM, exactly as received
    std::string serial_number;  // exactly as received
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
};

// {"csr": ...} after checking the device id and the request's size.
ApiResult<std::string> build_certificate_request_body(std::string_view device_id,
                                                      std::string_view certificate_request);

// "/devices/{deviceId}" followed by the suffix.
std::string certificate_request_path(std::string_view device_id, std::string_view suffix);

// The status verdict, the strict reading of the answer and the full check of the certificate
// against the device id and the expected SubjectPublicKeyInfo.
ApiResult<IssuedCertificate> read_certificate_response(const GatewayResponse& response,
                                                       std::string_view device_id,
                                                       std::span<const std::uint8_t> expected_key);

// POST "/devices/{deviceId}" + suffix with the PEM certificate request: the first enrolment
// (kEnrolSuffix, with the user's bearer) or a renewal (kRenewSuffix, without one).
ApiResult<IssuedCertificate> post_certificate_request(const GatewayClient& client,
                                                      std::optional<std::string_view> bearer,
                                                      std::string_view device_id,
                                                      std::string_view suffix,
                                                      std::string_view certificate_request,
                                                      std::span<const std::uint8_t> expected_key);

}  // namespace velmir::api_client
