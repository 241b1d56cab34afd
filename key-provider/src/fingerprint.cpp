#include "key-provider/fingerprint.hpp"

#include "key-provider/sha256.hpp"

namespace velmir::keys {

std::string identity_fingerprint(ByteView public_key) {
    constexpr char kHex[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(public_key);
    std::string text;
    text.reserve(19);
    for (std::size_t i = 0; i < 8; ++i) {
        if (i > 0 && i % 2 == 0) text += '-';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace velmir::keys
