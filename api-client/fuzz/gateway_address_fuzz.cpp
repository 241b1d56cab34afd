// The gateway's base URL comes from settings outside the engine's control.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway_client_detail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    auto address = velmir::api_client::parse_gateway_address(url);
    if (address.ok() && (address->host.empty() || address->port == 0 ||
                         address->base_path.ends_with('/') || !url.starts_with("https://"))) {
        __builtin_trap();
    }
    return 0;
}
