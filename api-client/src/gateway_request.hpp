#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "api-client/api_error.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/response_reader.hpp"

// What every endpoint shares: one request sent and answered, and the verdict on its status.
namespace velmir::api_client {

// One POST over a new TCP and TLS connection within one deadline: the client's request time-out
// from now, or the client's own deadline when that is earlier. Statuses of 300 and up come back
// as responses; every failure is one ApiError kind.
ApiResult<GatewayResponse> send_gateway_request(
    const GatewayClient& client, std::string_view path, std::optional<std::string_view> bearer,
    std::span<const std::uint8_t> body, const MonotonicClock& clock = system_monotonic_clock());

// An endpoint's verdict on a status: one of `accepted` passes; 429 is RateLimited with the
// response's Retry-After seconds when it had usable ones; every other status is HttpStatus.
ApiResult<void> check_status(const GatewayResponse& response,
                             std::initializer_list<std::uint16_t> accepted);

}  // namespace velmir::api_client
