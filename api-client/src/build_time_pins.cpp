#include "api-client/build_time_pins.hpp"

#include <string_view>

#include "base/hex.hpp"

namespace velmir::api {

std::vector<TlsPin> build_time_tls_pins() {
    std::vector<TlsPin> pins;
    std::string_view text = VELMIR_TLS_PINS;
    while (text.size() >= 64) {
        TlsPin pin{};
        if (from_hex_into(text.substr(0, 64), pin)) pins.push_back(pin);
        text.remove_prefix(text.size() > 64 ? 65 : 64);
    }
    return pins;
}

}  // namespace velmir::api
