#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api-client/api_error.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/response_reader.hpp"
#include "base/data_kind.hpp"
#include "base/json_writer.hpp"
#include "platform/wall_clock.hpp"

namespace velmir::api_client {

inline constexpr std::string_view kEncryptPath = "/crypto/encrypt";
inline constexpr std::string_view kDecryptPath = "/crypto/decrypt";

// How an audited operation describes itself to the gateway.
struct EnvelopeRequest {
    std::string request_id;    // lowercase UUID version 4
    std::string requested_at;  // YYYY-MM-DDTHH:MM:SS.mmmZ
    std::optional<std::string> mime_type;
    std::uint64_t size_bytes = 0;
    DataKind data_kind = DataKind::text;
    bool sent = false;  // set by the caller once a key-envelope request was answered
};

struct NoAudit {};
struct RandomUnavailable {};

// No request when audit is off, a new request, or RandomUnavailable when the random source failed.
using NewEnvelopeRequest = std::variant<NoAudit, EnvelopeRequest, RandomUnavailable>;

NewEnvelopeRequest new_envelope_request(
    bool audit_on, DataKind data_kind, std::optional<std::string_view> mime_type,
    std::uint64_t size_bytes, const platform::WallClock& clock = platform::system_wall_clock());

// The request made from 16 drawn bytes and the time in milliseconds since 1970.
EnvelopeRequest make_envelope_request(std::array<std::uint8_t, 16> random,
                                      std::uint64_t millis_since_epoch, DataKind data_kind,
                                      std::optional<std::string_view> mime_type,
                                      std::uint64_t size_bytes);

bool validate_envelope_request(const EnvelopeRequest& request);

// Appends requestId, dataKind, mimeType (when present), sizeBytes and requestedAt to an object
// the caller opened and already wrote its own members into.
void write_envelope_request_fields(const EnvelopeRequest& request, JsonObjectWriter& writer);

struct EnvelopeResponse {
    std::string request_id;
    // {"status":<status as received>,"envelope":<envelope as received>}
    std::string envelope;
};

// The status verdict (200 only) and the strict reading of the answer; with a sent request the
// answer must carry its request id.
ApiResult<EnvelopeResponse> read_envelope_response(const GatewayResponse& response,
                                                   const EnvelopeRequest* sent_request);

// POST to kEncryptPath or kDecryptPath (any other path is InvalidRequest) with the caller's body;
// `sent_request` is the audit description the body carries, if any.
ApiResult<EnvelopeResponse> post_envelope_request(const GatewayClient& client,
                                                  std::string_view path,
                                                  std::optional<std::string_view> bearer,
                                                  std::span<const std::uint8_t> body,
                                                  const EnvelopeRequest* sent_request);

}  // namespace velmir::api_client
