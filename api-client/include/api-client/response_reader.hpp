#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "api-client/api_error.hpp"

namespace velmir::api_client {

// One answer of the gateway. A body only for 2xx; Retry-After only for 300 and up.
struct GatewayResponse {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> body;
    std::optional<std::uint32_t> retry_after;
    friend bool operator==(const GatewayResponse&, const GatewayResponse&) = default;
};

inline constexpr std::size_t kMaxHeadBytes = 16'384;
inline constexpr std::size_t kMaxPlaintextPerRead = 4'096;

enum class StreamRead : std::uint8_t {
    Appended,  // at least one byte was appended
    Ended,     // the peer ended the stream cleanly (TLS close_notify)
};

// The plaintext side of one connection. A transport that ends without a clean close is a
// failure (Network), never the end of a body.
class PlaintextSource {
  public:
    virtual ~PlaintextSource() = default;
    // Appends at most kMaxPlaintextPerRead bytes to `buffer`.
    virtual ApiResult<StreamRead> read_into(std::vector<std::uint8_t>& buffer) = 0;
};

// Reads and frames one response: head limits, framing, size limits and Retry-After.
ApiResult<GatewayResponse> read_gateway_response(PlaintextSource& source);

}  // namespace velmir::api_client
