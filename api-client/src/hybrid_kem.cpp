#include "hybrid_kem.hpp"

#include <algorithm>
#include <cstring>

#include "base/secure_bytes.hpp"

namespace velmir::api_client::detail {
namespace {

constexpr auto kSuite = key_provider::MlKemSuite::MlKem768;

}  // namespace

HybridKey::~HybridKey() {
    secure_wipe(ec_scalar);
}

bool hybrid_generate(HybridKey& key) {
    if (key.has_public) {
        return false;
    }
    auto secret = key_provider::alloc_locked(key_provider::mlkem_sizes(kSuite).secret_key);
    if (!secret || !p256_keypair(key.ec_scalar.data(), key.ec_point.data())) {
        return false;
    }
    auto generated = key_provider::mlkem_generate_key_pair(kSuite, secret.value());
    if (!generated) {
        return false;
    }
    key.mlkem_public = std::move(generated.value());
    key.mlkem_secret.emplace(std::move(secret.value()));
    key.has_public = true;
    return true;
}

void hybrid_write_public(const HybridKey& key, std::uint8_t* share) {
    std::copy(key.ec_point.begin(), key.ec_point.end(), share);
    std::copy(key.mlkem_public.begin(), key.mlkem_public.end(), share + kP256PointBytes);
}

bool hybrid_read_public(HybridKey& key, std::span<const std::uint8_t> share) {
    if (key.has_public || share.size() != kHybridClientShareBytes ||
        !p256_point_is_valid(share.data())) {
        return false;
    }
    std::copy_n(share.begin(), kP256PointBytes, key.ec_point.begin());
    key.mlkem_public.assign(share.begin() + kP256PointBytes, share.end());
    key.has_public = true;
    return true;
}

bool hybrid_encapsulate(const HybridKey& peer, std::uint8_t* server_share, std::uint8_t* secret) {
    if (!peer.has_public) {
        return false;
    }
    std::array<std::uint8_t, kP256ScalarBytes> scalar{};
    bool ok = p256_keypair(scalar.data(), server_share) &&
              p256_ecdh(secret, scalar.data(), peer.ec_point.data());
    secure_wipe(scalar);
    if (ok) {
        auto encapsulated = key_provider::mlkem_encapsulate(kSuite, peer.mlkem_public);
        ok = encapsulated.ok();
        if (ok) {
            const auto& out = encapsulated.value();
            std::copy(out.ciphertext.begin(), out.ciphertext.end(), server_share + kP256PointBytes);
            std::copy(out.shared_secret.begin(), out.shared_secret.end(),
                      secret + kP256SecretBytes);
        }
    }
    if (!ok) {
        secure_wipe(secret, kHybridSecretBytes);
    }
    return ok;
}

bool hybrid_decapsulate(const HybridKey& own, std::span<const std::uint8_t> server_share,
                        std::uint8_t* secret) {
    bool ok = own.has_private() && server_share.size() == kHybridServerShareBytes &&
              p256_ecdh(secret, own.ec_scalar.data(), server_share.data());
    if (ok) {
        auto decapsulated = key_provider::mlkem_decapsulate(
            kSuite, own.mlkem_secret->locked_secret_bytes(), server_share.subspan(kP256PointBytes));
        ok = decapsulated.ok();
        if (ok) {
            std::copy(decapsulated.value().begin(), decapsulated.value().end(),
                      secret + kP256SecretBytes);
        }
    }
    if (!ok) {
        secure_wipe(secret, kHybridSecretBytes);
    }
    return ok;
}

}  // namespace velmir::api_client::detail
