/*
 * Does P-256 key work on top of OpenSSL: key pairs, point checks, shared secrets, PKCS#8 keys, and
 * ECDSA signatures over SHA-256. The functions on raw scalars and points calculate on the shared
 * curve() group, while those on PKCS#8 keys and signatures go through EVP_PKEY. Library objects
 * sit in owners, so an early return frees them. Failures come back as an error code, a null owner
 * or false.
 */
#include "base/p256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <optional>

namespace velmir {
namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes, 0 unused bits) }.
constexpr std::array<std::uint8_t, 26> kSpkiHeader = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// p256_spki_der joins this header and a raw point into the whole DER. The lengths inside the
// header are fixed, so it fits only a point of exactly this size.
static_assert(kSpkiHeader.size() + kP256PointSize == kP256SpkiDerSize);

// base's owners clear numbers and points before they free them: a scalar is a secret.
using BnCtx = OsslPtr<BN_CTX>;
using Bn = OsslPtr<BIGNUM>;
using Point = OsslPtr<EC_POINT>;

// The curve's parameters never change; one read-only group serves every thread.
const EC_GROUP* curve() {
    // Built on first use, which the language makes thread-safe for a static. If that fails, the
    // null stays for the life of the process, so the public functions check curve() before they
    // rely on it.
    static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

// Reads the scalar as a big-endian number into memory from the secure heap, where one is set up.
// The flag asks the library for its constant-time paths, so that timing tells less about the
// secret. The range is not checked here.
Bn secret_scalar(std::span<const std::uint8_t, kP256ScalarSize> scalar) {
    Bn d{BN_secure_new()};
    if (d == nullptr ||
        BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) {
        return nullptr;
    }
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    return d;
}

Point decode_point(std::span<const std::uint8_t, kP256PointSize> bytes, BN_CTX* ctx) {
    // The library would also take the hybrid form, which has the same length, so the leading byte
    // is checked first.
    if (bytes[0] != POINT_CONVERSION_UNCOMPRESSED) {
        return nullptr;
    }
    // Gives null unless the bytes are a finite point on the curve. p256_ecdh relies on this:
    // multiplying a secret scalar by a point off the curve can leak parts of the scalar.
    Point p{EC_POINT_new(curve())};
    if (p == nullptr ||
        EC_POINT_oct2point(curve(), p.get(), bytes.data(), bytes.size(), ctx) != 1 ||
        EC_POINT_is_at_infinity(curve(), p.get()) == 1 ||
        EC_POINT_is_on_curve(curve(), p.get(), ctx) != 1) {
        return nullptr;
    }
    return p;
}

// The type is tested first, since only then does a group name make sense. A name too long for the
// buffer makes the read fail, and the key counts as not P-256.
bool is_p256(EVP_PKEY* key) {
    char group[32] = {};
    std::size_t group_length = 0;
    return EVP_PKEY_is_a(key, "EC") == 1 &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          &group_length) == 1 &&
           std::strcmp(group, "prime256v1") == 0;
}

// The full key check: the point is on the curve and matches the private scalar.
bool passes_key_check(EVP_PKEY* key) {
    const OsslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

OsslPtr<EVP_PKEY> public_key_of(const P256Point& point) {
    // The parameter records take non-const pointers, hence the local array and the casts. A length
    // of 0 makes the library measure the string itself.
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    const OsslPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY,
                          const_cast<OSSL_PARAM*>(params)) != 1) {
        return nullptr;
    }
    return OsslPtr<EVP_PKEY>(key);
}

// The DER ECDSA-Sig-Value of r || s, the form the library verifies.
std::optional<Bytes> der_signature(const P256Signature& fixed) {
    // The first 32 bytes are r and the last 32 are s, both big-endian.
    Bn r(BN_bin2bn(fixed.data(), 32, nullptr));
    Bn s(BN_bin2bn(fixed.data() + 32, 32, nullptr));
    const OsslPtr<ECDSA_SIG> signature(ECDSA_SIG_new());
    // set0 takes the two numbers only when it succeeds. Until then r and s still own them, so a
    // failure frees them once; after success they must be released, or they would be freed twice.
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) {
        return std::nullopt;
    }
    r.release();  // the signature owns both numbers now
    s.release();
    unsigned char* der = nullptr;
    // With a null `der` the library allocates the buffer. The length varies, because DER drops
    // leading zero bytes and adds one where the top bit is set.
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0) {
        return std::nullopt;
    }
    const OsslMemory<unsigned char> owned(der);
    return Bytes(der, der + length);
}

}  // namespace

CryptoResult<void> p256_generate_key_pair(std::span<std::uint8_t, kP256ScalarSize> scalar,
                                          std::span<std::uint8_t, kP256PointSize> point) {
    const BnCtx ctx{BN_CTX_new()};
    const Bn d{BN_secure_new()};
    const Point p{EC_POINT_new(curve())};
    if (curve() == nullptr || ctx == nullptr || d == nullptr || p == nullptr) {
        return CryptoError::KeyRejected;
    }
    // The draw is from 0 up to but not including the curve's order. Zero is no valid private key,
    // so it is drawn again.
    do {
        if (BN_priv_rand_range(d.get(), EC_GROUP_get0_order(curve())) != 1) {
            return CryptoError::RandomFailed;
        }
    } while (BN_is_zero(d.get()));
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    // Passing d as the first scalar multiplies the curve's generator. The padded write keeps the
    // scalar at full width: a number that fits in 31 bytes gets a leading zero byte. The point is
    // written before the scalar, so after an error the outputs must not be used.
    if (EC_POINT_mul(curve(), p.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_point2oct(curve(), p.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                           point.size(), ctx.get()) != point.size() ||
        BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(scalar.size())) !=
            static_cast<int>(scalar.size())) {
        return CryptoError::KeyRejected;
    }
    return {};
}

bool p256_point_is_valid(std::span<const std::uint8_t, kP256PointSize> point) {
    const BnCtx ctx{BN_CTX_new()};
    return curve() != nullptr && ctx != nullptr && decode_point(point, ctx.get()) != nullptr;
}

// The secret is the x coordinate of scalar times peer point, as raw bytes; deriving a key from it
// is left to the caller.
CryptoResult<void> p256_ecdh(std::span<const std::uint8_t, kP256ScalarSize> scalar,
                             std::span<const std::uint8_t, kP256PointSize> peer_point,
                             std::span<std::uint8_t, kP256SecretSize> secret) {
    const BnCtx ctx{BN_CTX_new()};
    if (curve() == nullptr || ctx == nullptr) {
        return CryptoError::KeyRejected;
    }
    const Point peer = decode_point(peer_point, ctx.get());
    const Bn d = secret_scalar(scalar);
    const Point shared{EC_POINT_new(curve())};
    const Bn x{BN_secure_new()};
    // The order matters: each step uses what the ones before have checked or filled in. A scalar
    // of 0 gives the point at infinity, which has no x coordinate, and is refused. The padding
    // keeps leading zero bytes, without which the two sides could end up with secrets of different
    // lengths.
    if (peer == nullptr || d == nullptr || shared == nullptr || x == nullptr ||
        EC_POINT_mul(curve(), shared.get(), nullptr, peer.get(), d.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(curve(), shared.get()) != 0 ||
        EC_POINT_get_affine_coordinates(curve(), shared.get(), x.get(), nullptr, ctx.get()) != 1 ||
        BN_bn2binpad(x.get(), secret.data(), static_cast<int>(secret.size())) !=
            static_cast<int>(secret.size())) {
        return CryptoError::KeyRejected;
    }
    return {};
}

CryptoResult<SecureBytes> p256_generate_pkcs8() {
    const OsslPtr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const OsslPtr<PKCS8_PRIV_KEY_INFO> info(key ? EVP_PKEY2PKCS8(key.get()) : nullptr);
    unsigned char* der = nullptr;
    // A failed key generation leaves info null, which becomes length -1 and so the same error as a
    // failed encoding.
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
    if (length <= 0) {
        return CryptoError::KeyRejected;
    }
    SecureBytes copy(der, der + length);
    // The buffer holds the private key in the clear, so it is wiped as it is freed, after the copy
    // is made.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return copy;
}

// Accepts any key type the library can read; a caller that needs P-256 must check for it, as
// p256_spki_der does.
OsslPtr<EVP_PKEY> read_pkcs8_key(ByteView pkcs8, OSSL_LIB_CTX* library) {
    if (pkcs8.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = pkcs8.data();
    const OsslPtr<PKCS8_PRIV_KEY_INFO> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(pkcs8.size())));
    // The parser moves the cursor past what it read. Unless it stands at the end, extra bytes
    // follow the key, and the input is refused.
    if (!info || cursor != pkcs8.data() + pkcs8.size()) return nullptr;
    return OsslPtr<EVP_PKEY>(EVP_PKCS82PKEY_ex(info.get(), library, nullptr));
}

// Takes a private key and gives the DER of its public half, after checking the curve and that both
// halves belong together.
CryptoResult<Bytes> p256_spki_der(ByteView pkcs8) {
    const auto key = read_pkcs8_key(pkcs8);
    if (!key || !is_p256(key.get()) || !passes_key_check(key.get())) {
        return CryptoError::KeyRejected;
    }
    P256Point point{};
    std::size_t point_length = 0;
    char uncompressed[] = "uncompressed";
    // A key may be set to export its point in compressed form, so the uncompressed form is asked
    // for first; the fixed header fits no other.
    if (EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       uncompressed) != 1 ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                        point.size(), &point_length) != 1 ||
        point_length != kP256PointSize || point[0] != 0x04) {
        return CryptoError::KeyRejected;
    }
    Bytes der(kSpkiHeader.begin(), kSpkiHeader.end());
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

CryptoResult<Bytes> ecdsa_sign_sha256(EVP_PKEY& key, ByteView message) {
    const OsslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The call without a buffer only gives the largest size the signature can have.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, &key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        return CryptoError::KeyRejected;
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
        1) {
        return CryptoError::KeyRejected;
    }
    // The second call sets `length` to the bytes really written, which may be fewer than the
    // bound, so the spare tail is cut off.
    signature.resize(length);
    return signature;
}

// Takes the signature as fixed-width r and s and converts it to DER for the library. A key or
// signature that cannot be converted gives false, just like one that does not match.
bool p256_verify_sha256(const P256Point& public_key, ByteView message,
                        const P256Signature& signature) {
    const auto key = public_key_of(public_key);
    const auto der = der_signature(signature);
    const OsslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!key || !der || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // The library gives 1 for a match, 0 for a mismatch and may give a negative number on error,
    // so the result must be compared with 1 rather than tested for non-zero.
    return EVP_DigestVerify(context.get(), der->data(), der->size(), message.data(),
                            message.size()) == 1;
}

}  // namespace velmir
