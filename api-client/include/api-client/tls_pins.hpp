#pragma once
// The gateway pins as text, and the pins this engine was built with. A pin's text is standard
// base64 (A-Z a-z 0-9 "+" "/") with its "=": 44 characters for 32 bytes, the form in which the
// gateway's operators hand out a pin. The build takes its pins in that form, joined by ",", and
// `config` shows them in it, so that a deployment can copy one into the other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/pin_verifier.hpp"
#include "base/result.hpp"

namespace velmir::api_client {

// The gateway's key and the key that is to replace it.
inline constexpr std::size_t kMaxBuildTlsPins = 2;

enum class TlsPinListError : std::uint8_t {
    Form,      // an entry is not 44 characters of standard base64 that give 32 bytes
    TooMany,   // more than kMaxBuildTlsPins entries
    Repeated,  // the same pin twice
};

std::string tls_pin_text(const TlsPin& pin);

// Strict: exactly 43 characters of the standard alphabet and then "=", and the bits left over
// after the 32nd byte zero, so that every pin has exactly one text.
std::optional<TlsPin> tls_pin_from_text(std::string_view text);

// A ","-separated list of pin texts; an empty text gives no pins. The entries are judged left to
// right, each for its form and then against the ones before it; the count comes last.
Result<std::vector<TlsPin>, TlsPinListError> parse_tls_pin_list(std::string_view text);

// The gateway pins fixed when this engine was built (the CMake cache variable VELMIR_TLS_PINS;
// a development build without it pins the test gateway of its own PKI). The configure step has
// checked them; a list that does not parse gives no pins.
std::vector<TlsPin> build_time_tls_pins();

}  // namespace velmir::api_client
