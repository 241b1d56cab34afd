#include "api-client/tls_pins.hpp"

#include <algorithm>

#include "base/base64url.hpp"

namespace velmir::api_client {
namespace {

constexpr std::size_t kPinTextLength = 44;

// Standard base64 and base64url differ in two characters of the alphabet.
char to_base64url(char c) {
    return c == '+' ? '-' : c == '/' ? '_' : c;
}

char to_standard(char c) {
    return c == '-' ? '+' : c == '_' ? '/' : c;
}

}  // namespace

std::string tls_pin_text(const TlsPin& pin) {
    std::string text = crypto_base64url_encode(pin);
    std::transform(text.begin(), text.end(), text.begin(), to_standard);
    return text + "=";
}

std::optional<TlsPin> tls_pin_from_text(std::string_view text) {
    if (text.size() != kPinTextLength || text.back() != '=') return std::nullopt;
    std::string digits(text.substr(0, kPinTextLength - 1));
    // "-" and "_" belong to base64url alone.
    if (digits.find_first_of("-_") != std::string::npos) return std::nullopt;
    std::transform(digits.begin(), digits.end(), digits.begin(), to_base64url);
    TlsPin pin{};
    if (!crypto_base64url_decode_into(digits, pin)) return std::nullopt;
    return pin;
}

Result<std::vector<TlsPin>, TlsPinListError> parse_tls_pin_list(std::string_view text) {
    std::vector<TlsPin> pins;
    if (text.empty()) return pins;
    while (true) {
        const auto comma = text.find(',');
        const auto pin = tls_pin_from_text(text.substr(0, comma));
        if (!pin) return TlsPinListError::Form;
        if (std::find(pins.begin(), pins.end(), *pin) != pins.end()) {
            return TlsPinListError::Repeated;
        }
        pins.push_back(*pin);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (pins.size() > kMaxBuildTlsPins) return TlsPinListError::TooMany;
    return pins;
}

std::vector<TlsPin> build_time_tls_pins() {
    auto pins = parse_tls_pin_list(VELMIR_TLS_PINS);
    if (!pins) return {};
    return std::move(pins).value();
}

}  // namespace velmir::api_client
