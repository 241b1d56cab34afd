#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "api-client/api_error.hpp"
#include "base/bearer.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::api_client {

inline constexpr std::string_view kEngineVersion = "0.3.2";

// A request buffer, allocated once at its exact size and written whole. It holds the bearer
// token, so it is secret bytes: wiped before its storage is released.
class RequestBytes {
  public:
    explicit RequestBytes(std::size_t size) : data_(secure_bytes_to_overwrite(size)) {}
    RequestBytes(RequestBytes&&) noexcept = default;
    RequestBytes& operator=(RequestBytes&&) = delete;
    RequestBytes(const RequestBytes&) = delete;
    RequestBytes& operator=(const RequestBytes&) = delete;

    std::span<std::uint8_t> bytes() { return data_; }
    std::span<const std::uint8_t> bytes() const { return data_; }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(data_.data()), data_.size()};
    }

  private:
    SecureBytes data_;
};

// Where a request goes: the parts of the gateway address it needs.
struct RequestTarget {
    std::string_view host;
    std::uint16_t port = 443;
    std::string_view base_path;
};

// The bytes of a text, such as a JSON body.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The exact bytes of one POST. A bearer that breaks the gateway's rule (base/bearer.hpp) is
// InvalidRequest.
ApiResult<RequestBytes> build_request_bytes(const RequestTarget& target, std::string_view path,
                                            std::optional<std::string_view> bearer,
                                            std::span<const std::uint8_t> body);

}  // namespace velmir::api_client
