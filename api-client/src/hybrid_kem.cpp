#include "hybrid_kem.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace velmir::api::detail {

bool hybrid_generate(HybridKey& key) {
    key.has_public = key.has_private = false;
    if (!p256_keypair(key.ec_scalar, key.ec_point) ||
        !mlkem768_keypair(key.mlkem_public, key.mlkem_secret)) {
        OPENSSL_cleanse(&key, sizeof key);
        return false;
    }
    key.has_public = key.has_private = true;
    return true;
}

void hybrid_write_public(const HybridKey& key, std::uint8_t* share) {
    std::memcpy(share, key.ec_point, kP256PointBytes);
    std::memcpy(share + kP256PointBytes, key.mlkem_public, kMlKem768PublicKeyBytes);
}

bool hybrid_read_public(HybridKey& key, std::span<const std::uint8_t> share) {
    if (share.size() != kHybridClientShareBytes || !p256_point_is_valid(share.data()) ||
        !mlkem768_public_key_is_valid(share.data() + kP256PointBytes)) {
        return false;
    }
    std::memcpy(key.ec_point, share.data(), kP256PointBytes);
    std::memcpy(key.mlkem_public, share.data() + kP256PointBytes, kMlKem768PublicKeyBytes);
    key.has_public = true;
    return true;
}

bool hybrid_encapsulate(const HybridKey& peer, std::uint8_t* server_share, std::uint8_t* secret) {
    if (!peer.has_public) {
        return false;
    }
    std::array<std::uint8_t, kP256ScalarBytes> scalar{};
    const bool ok = p256_keypair(scalar.data(), server_share) &&
                    p256_ecdh(secret, scalar.data(), peer.ec_point) &&
                    mlkem768_encapsulate(server_share + kP256PointBytes, secret + kP256SecretBytes,
                                         peer.mlkem_public);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    if (!ok) {
        OPENSSL_cleanse(secret, kHybridSecretBytes);
    }
    return ok;
}

bool hybrid_decapsulate(const HybridKey& own, std::span<const std::uint8_t> server_share,
                        std::uint8_t* secret) {
    if (!own.has_private || server_share.size() != kHybridServerShareBytes ||
        !p256_ecdh(secret, own.ec_scalar, server_share.data())) {
        OPENSSL_cleanse(secret, kHybridSecretBytes);
        return false;
    }
    mlkem768_decapsulate(secret + kP256SecretBytes, server_share.data() + kP256PointBytes,
                         own.mlkem_secret);
    return true;
}

}  // namespace velmir::api::detail
