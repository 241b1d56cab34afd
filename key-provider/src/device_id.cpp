/*
 * Makes and checks device ids, which are random bytes in base64url behind a fixed prefix, and
 * derives a short fingerprint from a public key.
 */
#include "key-provider/device_id.hpp"

#include <array>

#include "base/base64url.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"

namespace velmir::key_provider {
namespace {

constexpr std::string_view kPrefix = "dvc_";
constexpr std::size_t kRandomBytes = 32;
// 4 characters of prefix and 43 of unpadded base64url, which is what 32 bytes need.
constexpr std::size_t kLength = 47;

}  // namespace

CryptoResult<std::string> new_device_id() {
    std::array<std::uint8_t, kRandomBytes> random{};
    if (auto drawn = fill_random(random); !drawn) return drawn.error();
    return std::string(kPrefix) + crypto_base64url_encode(random);
}

bool is_valid_device_id(std::string_view text) {
    if (text.size() != kLength || !text.starts_with(kPrefix)) return false;
    std::array<std::uint8_t, kRandomBytes> decoded{};
    return crypto_base64url_decode_into(text.substr(kPrefix.size()), decoded);
}

std::string identity_fingerprint(ByteView public_key) {
    const Sha256Digest digest = sha256(public_key);
    std::string text;
    text.reserve(19);
    // The first 8 digest bytes in pairs: 16 hex digits and 3 dashes make the 19 characters
    // reserved.
    for (std::size_t at = 0; at < 8; at += 2) {
        if (at > 0) text += '-';
        append_hex(text, ByteView(digest).subspan(at, 2));
    }
    return text;
}

}  // namespace velmir::key_provider
