#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/request_bytes.hpp"

namespace velmir::test {

inline std::vector<std::uint8_t> to_vector(std::string_view text) {
    const auto bytes = api_client::as_bytes(text);
    return {bytes.begin(), bytes.end()};
}

inline std::string to_string(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace velmir::test
