#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmir::api {

inline constexpr std::size_t kMaxHeaderLines = 64;

// One header line as it stands in the receive buffer; the views live as long as that buffer.
struct HeaderLine {
    std::string_view name;
    std::string_view value;  // optional white space around it removed
};

struct ResponseHead {
    std::size_t length = 0;  // bytes up to and including the empty line
    int minor_version = 0;
    std::uint16_t status = 0;
    std::vector<HeaderLine> headers;
};

enum class HeadParseState : std::uint8_t { Complete, Incomplete, Error };

struct HeadParseResult {
    HeadParseState state = HeadParseState::Error;
    ResponseHead head;  // filled only when complete
};

// Parses an HTTP/1.x response head from the bytes received so far. Strict: CRLF line ends, a
// three-digit status, token header names, no folded lines and at most 64 header lines.
HeadParseResult parse_response_head(std::span<const std::uint8_t> bytes);

}  // namespace velmir::api
