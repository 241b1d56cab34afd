/*
 * Runs the P-256 and ML-KEM-768 halves of the hybrid group side by side and joins their results,
 * P-256 first, in shares and secret alike. The client generates a key, writes its share and later
 * decapsulates the server's answer; the server reads that share into an empty key and encapsulates
 * to it. An operation succeeds only if both halves do.
 */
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
    // A key is filled once; a second call would replace a pair whose share may already be sent.
    if (key.has_public) {
        return false;
    }
    auto secret = key_provider::alloc_locked(key_provider::mlkem_sizes(kSuite).secret_key);
    if (!secret || !p256_generate_key_pair(key.ec_scalar, key.ec_point)) {
        return false;
    }
    auto generated = key_provider::mlkem_generate_key_pair(kSuite, secret.value());
    if (!generated) {
        return false;
    }
    key.mlkem_public = std::move(generated.value());
    key.mlkem_secret.emplace(std::move(secret.value()));
    // Set last, so a failure above leaves the key without a public or private half as its flags
    // report it.
    key.has_public = true;
    return true;
}

void hybrid_write_public(const HybridKey& key, std::uint8_t* share) {
    std::copy(key.ec_point.begin(), key.ec_point.end(), share);
    std::copy(key.mlkem_public.begin(), key.mlkem_public.end(), share + kP256PointSize);
}

bool hybrid_read_public(HybridKey& key, std::span<const std::uint8_t> share) {
    // The size is tested before first() runs, since taking a fixed-size front of a shorter span is
    // undefined.
    if (key.has_public || share.size() != kHybridClientShareBytes ||
        !p256_point_is_valid(share.first<kP256PointSize>())) {
        return false;
    }
    std::copy_n(share.begin(), kP256PointSize, key.ec_point.begin());
    key.mlkem_public.assign(share.begin() + kP256PointSize, share.end());
    key.has_public = true;
    return true;
}

bool hybrid_encapsulate(const HybridKey& peer, std::uint8_t* server_share, std::uint8_t* secret) {
    if (!peer.has_public) {
        return false;
    }
    // This scalar serves one exchange and is wiped below whether or not the ECDH worked.
    std::array<std::uint8_t, kP256ScalarSize> scalar{};
    bool ok = p256_generate_key_pair(
                  scalar, std::span<std::uint8_t, kP256PointSize>(server_share, kP256PointSize))
                  .ok() &&
              p256_ecdh(scalar, peer.ec_point,
                        std::span<std::uint8_t, kP256SecretSize>(secret, kP256SecretSize))
                  .ok();
    secure_wipe(scalar);
    if (ok) {
        // The peer's ML-KEM key was stored unchecked, so a bad one can first be refused here.
        auto encapsulated = key_provider::mlkem_encapsulate(kSuite, peer.mlkem_public);
        ok = encapsulated.ok();
        if (ok) {
            const auto& out = encapsulated.value();
            std::copy(out.ciphertext.begin(), out.ciphertext.end(), server_share + kP256PointSize);
            std::copy(out.shared_secret.begin(), out.shared_secret.end(), secret + kP256SecretSize);
        }
    }
    if (!ok) {
        // The ECDH part may already be written when ML-KEM fails, so the whole buffer is cleared
        // and no half secret is left.
        secure_wipe(secret, kHybridSecretBytes);
    }
    return ok;
}

bool hybrid_decapsulate(const HybridKey& own, std::span<const std::uint8_t> server_share,
                        std::uint8_t* secret) {
    bool ok = own.has_private() && server_share.size() == kHybridServerShareBytes &&
              p256_ecdh(own.ec_scalar, server_share.first<kP256PointSize>(),
                        std::span<std::uint8_t, kP256SecretSize>(secret, kP256SecretSize))
                  .ok();
    if (ok) {
        // ML-KEM answers an altered ciphertext of the right length with an unrelated secret, not
        // an error. Success here therefore does not prove that both sides agree; that shows later
        // in the handshake.
        auto decapsulated = key_provider::mlkem_decapsulate(
            kSuite, own.mlkem_secret->locked_secret_bytes(), server_share.subspan(kP256PointSize));
        ok = decapsulated.ok();
        if (ok) {
            std::copy(decapsulated.value().begin(), decapsulated.value().end(),
                      secret + kP256SecretSize);
        }
    }
    if (!ok) {
        secure_wipe(secret, kHybridSecretBytes);
    }
    return ok;
}

}  // namespace velmir::api_client::detail
