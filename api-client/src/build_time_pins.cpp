#include "api-client/build_time_pins.hpp"

#include <string_view>

#include "text_checks.hpp"

namespace velmir::api {

std::vector<TlsPin> build_time_tls_pins() {
    std::vector<TlsPin> pins;
    std::string_view text = VELMIR_TLS_PINS;
    while (text.size() >= 64) {
        TlsPin pin{};
        for (std::size_t i = 0; i < pin.size(); ++i) {
            pin[i] =
                static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
        }
        pins.push_back(pin);
        text.remove_prefix(text.size() > 64 ? 65 : 64);
    }
    return pins;
}

}  // namespace velmir::api
