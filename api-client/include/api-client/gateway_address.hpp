#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api-client/api_error.hpp"

namespace velmir::api {

struct GatewayAddress {
    std::string host;       // as written, letters keep their case
    std::string base_path;  // the path without its trailing "/", may be empty
    std::uint16_t port = 443;
};

// The gateway's base URL, checked rule by rule; every refusal is InvalidAddress. Only https
// passes: an http URL is read through the same rules and refused at the end.
ApiResult<GatewayAddress> parse_gateway_address(std::string_view url);

}  // namespace velmir::api
