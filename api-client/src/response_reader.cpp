#include "api-client/response_reader.hpp"

#include "api-client/response_head.hpp"
#include "body_framing.hpp"

namespace velmir::api {

namespace {

// Reads one more piece; the end of the stream is `at_end` for the caller to judge.
ApiResult<bool> read_more(PlaintextSource& source, std::vector<std::uint8_t>& buffer) {
    auto step = source.read_into(buffer);
    if (!step) return step.error();
    return step.value() == StreamRead::Ended;
}

ApiResult<std::vector<std::uint8_t>> read_content_length(PlaintextSource& source,
                                                         std::vector<std::uint8_t>& buffer,
                                                         std::uint64_t length) {
    if (length > kMaxBodyBytes) return ApiErrorKind::ResponseTooLarge;
    while (buffer.size() < length) {
        auto ended = read_more(source, buffer);
        if (!ended) return ended.error();
        if (ended.value()) return ApiErrorKind::MalformedResponse;
    }
    buffer.resize(static_cast<std::size_t>(length));
    return std::move(buffer);
}

ApiResult<std::vector<std::uint8_t>> read_chunked(PlaintextSource& source,
                                                  std::vector<std::uint8_t>& buffer) {
    ChunkedBodyDecoder decoder;
    for (;;) {
        auto decoded = decoder.decode(buffer);
        if (!decoded) return decoded.error();
        if (decoded.value().complete) return std::move(decoded.value().body);
        if (buffer.size() > kMaxRawChunkedBytes) return ApiErrorKind::ResponseTooLarge;
        auto ended = read_more(source, buffer);
        if (!ended) return ended.error();
        if (ended.value()) return ApiErrorKind::MalformedResponse;
    }
}

ApiResult<std::vector<std::uint8_t>> read_to_end(PlaintextSource& source,
                                                 std::vector<std::uint8_t>& buffer) {
    for (;;) {
        if (buffer.size() > kMaxBodyBytes) return ApiErrorKind::ResponseTooLarge;
        auto ended = read_more(source, buffer);
        if (!ended) return ended.error();
        if (ended.value()) return std::move(buffer);
    }
}

// Removes the head from the front of the receive buffer, keeping the body bytes behind it.
void drain_response_head(std::vector<std::uint8_t>& buffer, std::size_t head_length) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head_length));
}

}  // namespace

ApiResult<GatewayResponse> read_gateway_response(PlaintextSource& source) {
    std::vector<std::uint8_t> buffer;
    HeadParseResult parsed;
    for (;;) {
        parsed = parse_response_head(buffer);
        if (parsed.state == HeadParseState::Error) return ApiErrorKind::MalformedResponse;
        if (parsed.state == HeadParseState::Complete) break;
        if (buffer.size() > kMaxHeadBytes) return ApiErrorKind::ResponseTooLarge;
        auto ended = read_more(source, buffer);
        if (!ended) return ended.error();
        if (ended.value()) return ApiErrorKind::MalformedResponse;
    }
    const ResponseHead& head = parsed.head;
    if (head.minor_version != 1) return ApiErrorKind::MalformedResponse;
    const auto framing = body_framing(head.headers);
    if (!framing) return framing.error();
    const auto retry_after = read_retry_after(head.headers);
    if (head.status < 200) return ApiErrorKind::MalformedResponse;
    if (head.status >= 300) return GatewayResponse{head.status, {}, retry_after};

    const std::uint16_t status = head.status;
    const BodyFraming how = framing.value();
    drain_response_head(buffer, head.length);  // the head's views are dead from here on
    ApiResult<std::vector<std::uint8_t>> body = ApiErrorKind::MalformedResponse;
    switch (how.kind) {
        case FramingKind::ContentLength:
            body = read_content_length(source, buffer, how.content_length);
            break;
        case FramingKind::Chunked:
            body = read_chunked(source, buffer);
            break;
        case FramingKind::ReadToEnd:
            body = read_to_end(source, buffer);
            break;
    }
    if (!body) return body.error();
    return GatewayResponse{status, std::move(body).value(), std::nullopt};
}

}  // namespace velmir::api
