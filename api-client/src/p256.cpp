/*
 * Implements P-256 key generation, point validation and ECDH on top of OpenSSL, with scalars and
 * points passed as fixed-size byte arrays. Incoming points all go through decode_point before they
 * are used.
 */
#include "p256.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "base/ossl_ptr.hpp"

namespace velmir::api_client::detail {
namespace {

// base's owners clear numbers and points before they free them: the scalar is a secret.
using BnCtx = OsslPtr<BN_CTX>;
using Bn = OsslPtr<BIGNUM>;
using Point = OsslPtr<EC_POINT>;

// The curve's parameters never change; one read-only group serves every thread.
const EC_GROUP* curve() {
    // Created once, on first use, and never freed. If creation fails the null stays, so the public
    // functions check for it.
    static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

Bn secret_scalar(const std::uint8_t* scalar) {
    Bn d{BN_secure_new()};
    if (d == nullptr || BN_bin2bn(scalar, static_cast<int>(kP256ScalarBytes), d.get()) == nullptr) {
        return nullptr;
    }
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    return d;
}

// Accepts only the uncompressed form and reads kP256PointBytes bytes, which the caller must
// provide. Checking that the point is on the curve matters because multiplying a foreign point by
// the secret scalar could leak it.
Point decode_point(const std::uint8_t* bytes, BN_CTX* ctx) {
    if (bytes[0] != POINT_CONVERSION_UNCOMPRESSED) {
        return nullptr;
    }
    Point p{EC_POINT_new(curve())};
    if (p == nullptr || EC_POINT_oct2point(curve(), p.get(), bytes, kP256PointBytes, ctx) != 1 ||
        EC_POINT_is_at_infinity(curve(), p.get()) == 1 ||
        EC_POINT_is_on_curve(curve(), p.get(), ctx) != 1) {
        return nullptr;
    }
    return p;
}

}  // namespace

bool p256_keypair(std::uint8_t* scalar, std::uint8_t* point) {
    BnCtx ctx{BN_CTX_new()};
    Bn d{BN_secure_new()};
    Point p{EC_POINT_new(curve())};
    if (curve() == nullptr || ctx == nullptr || d == nullptr || p == nullptr) {
        return false;
    }
    // The draw covers 0 up to the order minus 1, and zero is no valid private key, so it is drawn
    // again.
    do {
        if (BN_priv_rand_range(d.get(), EC_GROUP_get0_order(curve())) != 1) {
            return false;
        }
    } while (BN_is_zero(d.get()));
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    return EC_POINT_mul(curve(), p.get(), d.get(), nullptr, nullptr, ctx.get()) == 1 &&
           EC_POINT_point2oct(curve(), p.get(), POINT_CONVERSION_UNCOMPRESSED, point,
                              kP256PointBytes, ctx.get()) == kP256PointBytes &&
           BN_bn2binpad(d.get(), scalar, static_cast<int>(kP256ScalarBytes)) ==
               static_cast<int>(kP256ScalarBytes);
}

bool p256_point_is_valid(const std::uint8_t* point) {
    BnCtx ctx{BN_CTX_new()};
    return curve() != nullptr && ctx != nullptr && decode_point(point, ctx.get()) != nullptr;
}

// The secret is the x coordinate of the shared point, padded with leading zeros to a fixed width,
// so a small x still fills the whole buffer.
bool p256_ecdh(std::uint8_t* secret, const std::uint8_t* scalar, const std::uint8_t* peer_point) {
    BnCtx ctx{BN_CTX_new()};
    if (curve() == nullptr || ctx == nullptr) {
        return false;
    }
    Point peer = decode_point(peer_point, ctx.get());
    Bn d = secret_scalar(scalar);
    Point shared{EC_POINT_new(curve())};
    Bn x{BN_secure_new()};
    if (peer == nullptr || d == nullptr || shared == nullptr || x == nullptr) {
        return false;
    }
    // The null argument leaves out the generator term, so this computes the scalar times the
    // peer's point alone.
    return EC_POINT_mul(curve(), shared.get(), nullptr, peer.get(), d.get(), ctx.get()) == 1 &&
           EC_POINT_is_at_infinity(curve(), shared.get()) == 0 &&
           EC_POINT_get_affine_coordinates(curve(), shared.get(), x.get(), nullptr, ctx.get()) ==
               1 &&
           BN_bn2binpad(x.get(), secret, static_cast<int>(kP256SecretBytes)) ==
               static_cast<int>(kP256SecretBytes);
}

}  // namespace velmir::api_client::detail
