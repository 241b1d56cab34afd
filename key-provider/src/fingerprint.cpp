/*
 * Derives a short public key fingerprint from the first 8 bytes of its SHA-256 digest, as four
 * dash-separated groups of four hex digits.
 */
#include "key-provider/fingerprint.hpp"

#include "base/hex.hpp"
#include "base/sha256.hpp"

namespace velmir::key_provider {

std::string identity_fingerprint(ByteView public_key) {
    const Sha256Digest digest = sha256(public_key);
    std::string text;
    text.reserve(19);
    for (std::size_t at = 0; at < 8; at += 2) {
        if (at > 0) text += '-';
        append_hex(text, ByteView(digest).subspan(at, 2));
    }
    return text;
}

}  // namespace velmir::key_provider
