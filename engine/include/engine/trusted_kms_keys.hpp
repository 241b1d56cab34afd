#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::engine {

// A KMS signing key the engine trusts: its key id and its uncompressed P-256 point.
struct TrustedKmsKey {
    std::string kid;                            // 1-64 bytes of 0x21-0x7E
    std::array<std::uint8_t, 65> public_key{};  // 0x04 || X || Y

    friend bool operator==(const TrustedKmsKey&, const TrustedKmsKey&) = default;
};

// The keys compiled into this build, in list order; empty when the built-in list breaks any rule.
std::vector<TrustedKmsKey> parse_trusted_kms_keys();

// The list rules applied to a given text "kid:hex,kid:hex,...": all items or none.
std::vector<TrustedKmsKey> parse_trusted_kms_key_list(std::string_view text);

}  // namespace velmir::engine
