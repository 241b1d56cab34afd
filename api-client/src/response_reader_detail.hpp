#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"

// The steps of reading a response: the head, then how its body is delimited.
namespace velmir::api_client {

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

inline constexpr std::size_t kMaxBodyBytes = 65'536;
inline constexpr std::size_t kMaxRawChunkedBytes = 131'072;

enum class FramingKind : std::uint8_t { ContentLength, Chunked, ReadToEnd };

struct BodyFraming {
    FramingKind kind = FramingKind::ReadToEnd;
    std::uint64_t content_length = 0;  // ContentLength only; an overflowing value is the maximum
    friend bool operator==(const BodyFraming&, const BodyFraming&) = default;
};

// How the body of a response is delimited, from its header lines.
ApiResult<BodyFraming> body_framing(std::span<const HeaderLine> headers);

// The delta-seconds of a single, well-formed Retry-After header; anything else gives none.
std::optional<std::uint32_t> read_retry_after(std::span<const HeaderLine> headers);

struct ChunkedBody {
    bool complete = false;
    std::vector<std::uint8_t> body;  // set only when complete
};

// Decodes a chunked body as it arrives. Each call is given all raw bytes after the head received
// so far (those of earlier calls unchanged, new ones behind them) and goes on from the end of the
// last complete chunk, so a body in many small pieces is read and copied once; the outcome is
// what one decode of the same bytes from the start gives.
class ChunkedBodyDecoder {
  public:
    ApiResult<ChunkedBody> decode(std::span<const std::uint8_t> raw);

  private:
    std::size_t next_ = 0;      // the first byte after the last complete chunk or trailer line
    std::size_t searched_ = 0;  // no line end starts before this (from next_ on)
    bool in_trailer_ = false;   // the last chunk is read; trailer lines follow
    std::vector<std::uint8_t> body_;
};

// Decodes a chunked body from all raw bytes after the head received so far.
ApiResult<ChunkedBody> decode_chunked_body(std::span<const std::uint8_t> raw);

}  // namespace velmir::api_client
