#pragma once

#include <cstdint>
#include <initializer_list>

#include "api-client/api_error.hpp"
#include "api-client/gateway_response.hpp"

namespace velmir::api {

// An endpoint's verdict on a status: one of `accepted` passes; 429 is RateLimited with the
// response's Retry-After seconds when it had usable ones; every other status is HttpStatus.
ApiResult<void> check_status(const GatewayResponse& response,
                             std::initializer_list<std::uint16_t> accepted);

}  // namespace velmir::api
