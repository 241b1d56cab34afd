/*
 * Turns the key list text into keys, item by item from the left, and gives an empty list at the
 * first broken item, so a caller never gets part of a list. The built-in list goes through the
 * same rules.
 */
#include "engine/trusted_kms_keys.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "base/hex.hpp"
#include "built_in_kms_keys.hpp"
#include "ipc-proto/field_rules.hpp"
#include "state/trusted_kms_key_list.hpp"

namespace velmir::engine {
namespace {

constexpr std::size_t kMaxKidLength = 64;

bool is_valid_kid(std::string_view kid) {
    return ipc_proto::check_printable(kid, kMaxKidLength).ok();
}

}  // namespace

std::vector<TrustedKmsKey> parse_trusted_kms_key_list(std::string_view text) {
    std::vector<TrustedKmsKey> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is huge and substr cuts it at the end. After a
        // trailing comma the item is empty and fails for want of a colon.
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) return {};
        const std::string_view kid = item.substr(0, colon);
        TrustedKmsKey trusted;
        // The hex is decoded first, since the check for 0x04 reads the decoded bytes.
        if (!from_hex_into(item.substr(colon + 1), trusted.public_key) || !is_valid_kid(kid) ||
            trusted.public_key[0] != 0x04) {
            return {};
        }
        const bool repeated = std::any_of(keys.begin(), keys.end(),
                                          [&](const TrustedKmsKey& k) { return k.kid == kid; });
        if (repeated) return {};
        trusted.kid = std::string(kid);
        keys.push_back(std::move(trusted));
        if (comma == std::string_view::npos) return keys;
        start = comma + 1;
    }
}

std::vector<TrustedKmsKey> parse_trusted_kms_keys() {
    return parse_trusted_kms_key_list(kBuiltInKmsKeys);
}

}  // namespace velmir::engine
