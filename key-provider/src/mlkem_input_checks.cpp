/*
 * Checks ML-KEM keys before use: that an encapsulation key's coefficients are in range, and that a
 * decapsulation key carries the right hash of its embedded public key. Both rely on the caller
 * having checked the key's length.
 */
#include "mlkem_input_checks.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace velmir::key_provider {
namespace {

constexpr std::uint16_t kQ = 3329;
constexpr std::size_t kSeedBytes = 32;

}  // namespace

bool mlkem_encapsulation_key_is_reduced(ByteView public_key) {
    // The key is k encoded polynomials, then the 32-byte seed rho; two coefficients per 3 bytes.
    const std::size_t encoded = public_key.size() - kSeedBytes;
    for (std::size_t i = 0; i + 3 <= encoded; i += 3) {
        // The bytes 01 0D 00 give a = 0xD01 = 3329, which is refused, and b = 0; 00 0D 00 gives a
        // = 3328, the largest value allowed.
        const std::uint16_t a =
            static_cast<std::uint16_t>(public_key[i] | ((public_key[i + 1] & 0x0F) << 8));
        const std::uint16_t b =
            static_cast<std::uint16_t>((public_key[i + 1] >> 4) | (public_key[i + 2] << 4));
        if (a >= kQ || b >= kQ) return false;
    }
    return true;
}

bool mlkem_decapsulation_key_hash_matches(MlKemSuite suite, ByteView secret_key) {
    // dk = dk_pke (384k) || ek (384k + 32) || H(ek) (32) || z (32).
    const MlKemSizes sizes = mlkem_sizes(suite);
    // For ML-KEM-768 this is 1184 - 32 = 1152, so ek spans bytes 1152 to 2335 and the stored hash
    // 2336 to 2367.
    const std::size_t pke_bytes = sizes.public_key - kSeedBytes;
    const ByteView ek = secret_key.subspan(pke_bytes, sizes.public_key);
    const ByteView stored = secret_key.subspan(pke_bytes + sizes.public_key, kSeedBytes);
    std::array<std::uint8_t, kSeedBytes> hash{};
    unsigned int hash_length = 0;
    // A digest that cannot be computed counts as a mismatch.
    if (EVP_Digest(ek.data(), ek.size(), hash.data(), &hash_length, EVP_sha3_256(), nullptr) != 1 ||
        hash_length != hash.size()) {
        return false;
    }
    return CRYPTO_memcmp(hash.data(), stored.data(), hash.size()) == 0;
}

}  // namespace velmir::key_provider
