#include "api-client/response_reader.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "response_reader_detail.hpp"
#include "text_checks.hpp"

namespace velmir::api_client {

namespace {

bool is_token_char(std::uint8_t c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// Field values and reason phrases: visible ASCII, blanks and bytes of 0x80 and up.
bool is_text_char(std::uint8_t c) {
    return c == '\t' || (c >= 0x20 && c != 0x7F);
}

bool is_blank(std::uint8_t c) {
    return c == ' ' || c == '\t';
}

std::string_view view_of(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

// Finds the end of the line that starts at `from`: the index of its CR. A bare CR or LF, or a
// byte outside `allowed`, is an error; a line still open at the end of the input is incomplete.
struct LineEnd {
    HeadParseState state;
    std::size_t cr = 0;
};

template <class Allowed>
LineEnd find_line_end(std::span<const std::uint8_t> bytes, std::size_t from, Allowed allowed) {
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const std::uint8_t c = bytes[i];
        if (c == '\r') {
            if (i + 1 == bytes.size()) return {HeadParseState::Incomplete};
            if (bytes[i + 1] != '\n') return {HeadParseState::Error};
            return {HeadParseState::Complete, i};
        }
        if (!allowed(c)) return {HeadParseState::Error};
    }
    return {HeadParseState::Incomplete};
}

HeadParseResult fail(HeadParseState state) {
    return {state, {}};
}

// "HTTP/1.x SP ddd [SP reason]" on the first line.
HeadParseState parse_status_line(std::span<const std::uint8_t> bytes, std::size_t cr,
                                 ResponseHead& head) {
    constexpr std::string_view kPrefix = "HTTP/1.";
    const std::string_view line = view_of(bytes, 0, cr);
    if (line.size() < 12 || !line.starts_with(kPrefix)) return HeadParseState::Error;
    const char minor = line[7];
    if (minor < '0' || minor > '9' || line[8] != ' ') return HeadParseState::Error;
    unsigned status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return HeadParseState::Error;
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (status < 100) return HeadParseState::Error;
    if (line.size() > 12 && line[12] != ' ') return HeadParseState::Error;
    head.minor_version = minor - '0';
    head.status = static_cast<std::uint16_t>(status);
    return HeadParseState::Complete;
}

// A line of the form "name: value" without its CRLF.
std::optional<HeaderLine> parse_header_line(std::string_view line) {
    std::size_t colon = 0;
    while (colon < line.size() && is_token_char(static_cast<std::uint8_t>(line[colon]))) ++colon;
    if (colon == 0 || colon == line.size() || line[colon] != ':') return std::nullopt;
    std::size_t begin = colon + 1;
    std::size_t end = line.size();
    while (begin < end && is_blank(static_cast<std::uint8_t>(line[begin]))) ++begin;
    while (end > begin && is_blank(static_cast<std::uint8_t>(line[end - 1]))) --end;
    return HeaderLine{line.substr(0, colon), line.substr(begin, end - begin)};
}

}  // namespace

HeadParseResult parse_response_head(std::span<const std::uint8_t> bytes) {
    HeadParseResult result{HeadParseState::Complete, {}};
    const LineEnd status_end = find_line_end(bytes, 0, is_text_char);
    if (status_end.state != HeadParseState::Complete) {
        // Refuse a wrong start at once rather than waiting for a line end that may never come.
        constexpr std::string_view kPrefix = "HTTP/1.";
        const std::size_t seen = std::min(bytes.size(), kPrefix.size());
        if (view_of(bytes, 0, seen) != kPrefix.substr(0, seen)) return fail(HeadParseState::Error);
        return fail(status_end.state);
    }
    if (parse_status_line(bytes, status_end.cr, result.head) != HeadParseState::Complete) {
        return fail(HeadParseState::Error);
    }
    std::size_t pos = status_end.cr + 2;
    for (;;) {
        if (pos + 2 <= bytes.size() && bytes[pos] == '\r' && bytes[pos + 1] == '\n') {
            result.head.length = pos + 2;
            return result;
        }
        if (pos < bytes.size() && is_blank(bytes[pos])) return fail(HeadParseState::Error);
        const LineEnd end = find_line_end(bytes, pos, is_text_char);
        if (end.state != HeadParseState::Complete) return fail(end.state);
        const auto header = parse_header_line(view_of(bytes, pos, end.cr));
        if (!header) return fail(HeadParseState::Error);
        if (result.head.headers.size() == kMaxHeaderLines) return fail(HeadParseState::Error);
        result.head.headers.push_back(*header);
        pos = end.cr + 2;
    }
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

// Decimal digits only; a value beyond the type's range saturates.
template <class Unsigned>
Unsigned saturating_decimal(std::string_view digits) {
    constexpr Unsigned kMax = std::numeric_limits<Unsigned>::max();
    Unsigned value = 0;
    for (char c : digits) {
        const auto digit = static_cast<Unsigned>(c - '0');
        if (value > (kMax - digit) / 10) return kMax;
        value = static_cast<Unsigned>(value * 10 + digit);
    }
    return value;
}

}  // namespace

ApiResult<BodyFraming> body_framing(std::span<const HeaderLine> headers) {
    const HeaderLine* content_length = nullptr;
    const HeaderLine* transfer_encoding = nullptr;
    for (const HeaderLine& line : headers) {
        if (iequals(line.name, "Content-Length")) {
            if (content_length) return ApiErrorKind::MalformedResponse;
            content_length = &line;
        } else if (iequals(line.name, "Transfer-Encoding")) {
            if (transfer_encoding) return ApiErrorKind::MalformedResponse;
            transfer_encoding = &line;
        }
    }
    if (content_length && transfer_encoding) return ApiErrorKind::MalformedResponse;
    if (content_length) {
        if (!all_digits(content_length->value)) return ApiErrorKind::MalformedResponse;
        return BodyFraming{FramingKind::ContentLength,
                           saturating_decimal<std::uint64_t>(content_length->value)};
    }
    if (transfer_encoding) {
        if (!iequals(transfer_encoding->value, "chunked")) return ApiErrorKind::MalformedResponse;
        return BodyFraming{FramingKind::Chunked, 0};
    }
    return BodyFraming{FramingKind::ReadToEnd, 0};
}

std::optional<std::uint32_t> read_retry_after(std::span<const HeaderLine> headers) {
    const HeaderLine* found = nullptr;
    for (const HeaderLine& line : headers) {
        if (!iequals(line.name, "Retry-After")) continue;
        if (found) return std::nullopt;
        found = &line;
    }
    if (!found || !all_digits(found->value)) return std::nullopt;
    const std::uint64_t value = saturating_decimal<std::uint64_t>(found->value);
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

ApiResult<ChunkedBody> ChunkedBodyDecoder::decode(std::span<const std::uint8_t> raw) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    const ChunkedBody incomplete{};
    // The next line end from next_ on; a search that fails is not repeated over the same bytes.
    const auto line_end = [&]() {
        const std::size_t from = std::max(next_, searched_);
        const std::size_t found = text.find("\r\n", from);
        if (found == std::string_view::npos) {
            searched_ = text.size() > next_ ? text.size() - 1 : next_;  // a CR may end the bytes
        }
        return found;
    };
    while (!in_trailer_) {
        if (text.size() - next_ < 2) return incomplete;
        const std::size_t end = line_end();
        if (end == std::string_view::npos) return incomplete;
        std::string_view line = text.substr(next_, end - next_);
        if (!is_valid_utf8(line)) return ApiErrorKind::MalformedResponse;
        line = line.substr(0, line.find(';'));
        if (line.empty() ||
            !std::ranges::all_of(line, [](char c) { return hex_digit_value(c).has_value(); })) {
            return ApiErrorKind::MalformedResponse;
        }
        std::size_t size = 0;
        for (char c : line) {
            size = size * 16 + *hex_digit_value(c);
            if (size > kMaxBodyBytes) return ApiErrorKind::ResponseTooLarge;
        }
        if (body_.size() + size > kMaxBodyBytes) return ApiErrorKind::ResponseTooLarge;
        const std::size_t data = end + 2;
        if (size == 0) {
            next_ = data;
            in_trailer_ = true;
            break;
        }
        if (text.size() - data < size + 2) return incomplete;
        if (text.substr(data + size, 2) != "\r\n") return ApiErrorKind::MalformedResponse;
        body_.insert(body_.end(), raw.begin() + static_cast<std::ptrdiff_t>(data),
                     raw.begin() + static_cast<std::ptrdiff_t>(data + size));
        next_ = data + size + 2;
    }
    // Trailer lines are skipped unread up to the empty line that ends the body.
    for (;;) {
        const std::size_t end = line_end();
        if (end == std::string_view::npos) return incomplete;
        if (end == next_) break;
        next_ = end + 2;
    }
    return ChunkedBody{true, std::move(body_)};
}

ApiResult<ChunkedBody> decode_chunked_body(std::span<const std::uint8_t> raw) {
    return ChunkedBodyDecoder().decode(raw);
}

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

}  // namespace velmir::api_client
