#include "api-client/response_head.hpp"

#include <algorithm>
#include <optional>

namespace velmir::api {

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

}  // namespace velmir::api
