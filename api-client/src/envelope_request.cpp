/*
 * Creates the record that describes an encrypt or decrypt request, and handles the exchange with
 * the gateway. new_envelope_request fills the record from random bytes and the clock,
 * validate_envelope_request checks it, and write_envelope_request_fields adds it to a JSON object.
 * post_envelope_request sends a body that is already built, and read_envelope_response ties the
 * answer to the record by its request id and joins status and envelope into one new JSON object.
 */
#include "api-client/envelope_request.hpp"

#include "api-client/gateway_text.hpp"
#include "api-client/json_record.hpp"
#include "base/random.hpp"
#include "base/uuid.hpp"
#include "gateway_request.hpp"
#include "text_checks.hpp"

namespace velmir::api_client {

namespace {

std::string_view data_kind_name(DataKind kind) {
    switch (kind) {
        case DataKind::file:
            return "FILE";
        case DataKind::stream:
            return "STREAM";
        // Leaves the switch, so a value outside the listed kinds also ends up as TEXT.
        case DataKind::text:
            break;
    }
    return "TEXT";
}

std::uint64_t millis_since_epoch(platform::WallTime now) {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    // A clock set before 1970 gives 0; casting the negative count would turn it into a huge
    // number.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

EnvelopeRequest make_envelope_request(std::array<std::uint8_t, 16> random, std::uint64_t millis,
                                      DataKind data_kind, std::optional<std::string_view> mime_type,
                                      std::uint64_t size_bytes) {
    // These two lines set the version 4 and variant bits of a random UUID and keep the other bits:
    // 0xA7 in byte 6 becomes 0x47, and 0xC5 in byte 8 becomes 0x85.
    random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
    random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
    EnvelopeRequest request;
    request.request_id = Uuid{random}.text();
    request.requested_at = format_rfc3339_millis(millis);
    if (mime_type) request.mime_type = std::string(*mime_type);
    request.size_bytes = size_bytes;
    request.data_kind = data_kind;
    return request;
}

NewEnvelopeRequest new_envelope_request(bool audit_on, DataKind data_kind,
                                        std::optional<std::string_view> mime_type,
                                        std::uint64_t size_bytes,
                                        const platform::WallClock& clock) {
    // With auditing off, neither random bytes nor the clock are used, and the caller can tell this
    // result from a failed random source.
    if (!audit_on) return NoAudit{};
    std::array<std::uint8_t, 16> random{};
    if (!fill_random(random)) return RandomUnavailable{};
    return make_envelope_request(random, millis_since_epoch(clock.now()), data_kind, mime_type,
                                 size_bytes);
}

bool validate_envelope_request(const EnvelopeRequest& request) {
    if (!is_valid_request_id(request.request_id) ||
        !is_valid_millis_timestamp(request.requested_at)) {
        return false;
    }
    // A MIME type is optional, but it may only accompany file data; a text or stream request that
    // carries one is invalid.
    return !request.mime_type ||
           (request.data_kind == DataKind::file && is_valid_mime_type(*request.mime_type));
}

void write_envelope_request_fields(const EnvelopeRequest& request, JsonObjectWriter& writer) {
    writer.string_member("requestId", request.request_id);
    writer.string_member("dataKind", data_kind_name(request.data_kind));
    // An absent MIME type leaves the member out rather than writing null.
    if (request.mime_type) writer.string_member("mimeType", *request.mime_type);
    writer.number_member("sizeBytes", request.size_bytes);
    writer.string_member("requestedAt", request.requested_at);
}

ApiResult<EnvelopeResponse> read_envelope_response(const GatewayResponse& response,
                                                   const EnvelopeRequest* sent_request) {
    if (auto verdict = check_status(response, {200}); !verdict) return verdict.error();
    static constexpr std::array<MemberRule, 3> kMembers = {
        {{"requestId"}, {"status"}, {"envelope"}}};
    EnvelopeResponse out;
    // Copied out in the reader: the record's text does not outlive read_record.
    std::string status;
    std::string envelope;
    const bool read = read_record(response.body, kMembers, [&](std::size_t member, auto& value) {
        // Index 0 is requestId in kMembers; the other two members are kept as raw JSON text.
        if (member == 0) return read_string_into(value, out.request_id);
        const auto raw = read_raw_value(value);
        if (!raw) return false;
        (member == 1 ? status : envelope).assign(*raw);
        return true;
    });
    if (!read) return ApiErrorKind::MalformedResponse;
    // Without a sent request there is nothing to compare, and any request id is accepted.
    if (sent_request && out.request_id != sent_request->request_id) {
        return ApiErrorKind::ResponseMismatch;
    }
    // The raw values are pasted in unchanged, so a status of "OK" and an envelope of {} give
    // {"status":"OK","envelope":{}}. The fixed text takes 23 characters, which the 24 covers.
    out.envelope.reserve(status.size() + envelope.size() + 24);
    out.envelope.append(R"({"status":)").append(status);
    out.envelope.append(R"(,"envelope":)").append(envelope).push_back('}');
    return out;
}

ApiResult<EnvelopeResponse> post_envelope_request(const GatewayClient& client,
                                                  std::string_view path,
                                                  std::optional<std::string_view> bearer,
                                                  std::span<const std::uint8_t> body,
                                                  const EnvelopeRequest* sent_request) {
    // Any path but these two is refused before anything is sent.
    if (path != kEncryptPath && path != kDecryptPath) return ApiErrorKind::InvalidRequest;
    const auto response = send_gateway_request(client, path, bearer, body);
    if (!response) return response.error();
    return read_envelope_response(*response, sent_request);
}

}  // namespace velmir::api_client
