#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmir::api {

// One answer of the gateway. A body only for 2xx; Retry-After only for 300 and up.
struct GatewayResponse {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> body;
    std::optional<std::uint32_t> retry_after;
    friend bool operator==(const GatewayResponse&, const GatewayResponse&) = default;
};

}  // namespace velmir::api
