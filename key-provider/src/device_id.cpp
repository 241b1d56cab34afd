#include "key-provider/device_id.hpp"

#include <array>

#include "base/base64url.hpp"
#include "base/random.hpp"

namespace velmir::key_provider {
namespace {

constexpr std::string_view kPrefix = "dvc_";
constexpr std::size_t kRandomBytes = 32;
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

}  // namespace velmir::key_provider
