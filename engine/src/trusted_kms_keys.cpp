/*
 * Parses a comma-separated list of `kid:hex` items into trusted public keys, and applies the same
 * parser to the built-in list. Parsing is all or nothing: one bad item makes the whole result
 * empty, so a caller never receives part of a list.
 */
#include "engine/trusted_kms_keys.hpp"

#include <algorithm>
#include <optional>

#include "built_in_kms_keys.hpp"

namespace velmir::engine {
namespace {

constexpr std::size_t kMaxKidLength = 64;

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view hex) {
    // An odd count would leave the last digit without a partner, and the loop would read past the
    // end.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = hex_digit(hex[i]);
        const auto low = hex_digit(hex[i + 1]);
        if (!high || !low) return std::nullopt;
        // The first digit is the high half: "4f" becomes 4 * 16 + 15 = 79.
        out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return out;
}

// Spaces and control characters are refused, so a blank after a comma invalidates the list. Bytes
// above 0x7E fail whether char is signed or not.
bool is_valid_kid(std::string_view kid) {
    return !kid.empty() && kid.size() <= kMaxKidLength &&
           std::all_of(kid.begin(), kid.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace

std::vector<TrustedKmsKey> parse_trusted_kms_key_list(std::string_view text) {
    std::vector<TrustedKmsKey> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // On the last item `comma` is npos, and substr cuts the oversized count to the end of the
        // text. After a trailing comma the item is empty, has no colon and voids the list.
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) return {};
        const std::string_view kid = item.substr(0, colon);
        // The split is at the first colon, so a second one lands in the hex part and fails to
        // decode.
        const auto key = decode_hex(item.substr(colon + 1));
        if (!key) return {};
        TrustedKmsKey trusted;
        // The length is compared first, so front() is read only from a key of full size.
        if (key->size() != trusted.public_key.size() || !is_valid_kid(kid) ||
            key->front() != 0x04) {
            return {};
        }
        // A kid must select a single key, so a repeat is refused even when both keys are equal.
        const bool repeated = std::any_of(keys.begin(), keys.end(),
                                          [&](const TrustedKmsKey& k) { return k.kid == kid; });
        if (repeated) return {};
        trusted.kid = std::string(kid);
        std::copy(key->begin(), key->end(), trusted.public_key.begin());
        keys.push_back(std::move(trusted));
        if (comma == std::string_view::npos) return keys;
        start = comma + 1;
    }
}

std::vector<TrustedKmsKey> parse_trusted_kms_keys() {
    return parse_trusted_kms_key_list(kBuiltInKmsKeys);
}

}  // namespace velmir::engine
