#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/response_head.hpp"

namespace velmir::api {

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

}  // namespace velmir::api
