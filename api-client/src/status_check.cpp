#include "status_check.hpp"

#include <algorithm>

namespace velmir::api {

ApiResult<void> check_status(const GatewayResponse& response,
                             std::initializer_list<std::uint16_t> accepted) {
    if (std::ranges::find(accepted, response.status) != accepted.end()) return {};
    if (response.status == 429) return ApiError::rate_limited(response.retry_after);
    return ApiError::http_status(response.status);
}

}  // namespace velmir::api
