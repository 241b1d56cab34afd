#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api-client/api_error.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/response_reader.hpp"

namespace velmir::api_client {

struct RegisterResponse {
    std::string id;
    std::optional<std::string> name;
    std::string status;
};

// {"deviceId","publicKey"[,"name"]} after checking the device id, the key and the name.
ApiResult<std::string> build_register_body(std::string_view device_id,
                                           std::span<const std::uint8_t> public_key,
                                           std::optional<std::string_view> name);

// The status verdict and the strict reading of the answer, which must name `device_id`.
ApiResult<RegisterResponse> read_register_response(const GatewayResponse& response,
                                                   std::string_view device_id);

// POST "/devices": registers the device for the user of `bearer`.
ApiResult<RegisterResponse> post_register_device(const GatewayClient& client,
                                                 std::string_view bearer,
                                                 std::string_view device_id,
                                                 std::span<const std::uint8_t> public_key,
                                                 std::optional<std::string_view> name);

}  // namespace velmir::api_client
