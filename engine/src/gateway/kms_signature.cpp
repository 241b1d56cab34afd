/*
 * Checks a fixed-length P-256 signature over a message with OpenSSL's EVP interface. The raw
 * public point becomes a key object and r || s is re-encoded as DER, both before the digest check,
 * which hashes the message itself. A failure in any of these steps ends in false, so a caller
 * cannot tell a refused key from a wrong signature.
 */
#include "gateway/kms_signature.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <optional>

#include "base/ossl_ptr.hpp"

namespace velmir::engine {
namespace {

OsslPtr<EVP_PKEY> p256_public_key(const std::array<std::uint8_t, 65>& point) {
    // A writable array, because the parameter constructor takes a non-const char pointer; the size
    // 0 passed with it makes OpenSSL measure the string.
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    OsslPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY,
                          const_cast<OSSL_PARAM*>(params)) != 1) {
        return nullptr;
    }
    return OsslPtr<EVP_PKEY>(key);
}

// The DER ECDSA-Sig-Value of r || s, the form the library verifies.
std::optional<Bytes> der_signature(const std::array<std::uint8_t, 64>& fixed) {
    OsslPtr<BIGNUM> r(BN_bin2bn(fixed.data(), 32, nullptr));
    OsslPtr<BIGNUM> s(BN_bin2bn(fixed.data() + 32, 32, nullptr));
    OsslPtr<ECDSA_SIG> signature(ECDSA_SIG_new());
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) {
        return std::nullopt;
    }
    // Released only after set0 has succeeded: sooner, a failure would leak both numbers, and
    // without it they would be freed twice.
    r.release();  // the signature owns both numbers now
    s.release();
    // Starting from null makes the encoder allocate the buffer, which is then ours to free.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0) {
        return std::nullopt;
    }
    const OsslMemory<unsigned char> owned(der);
    return Bytes(der, der + length);
}

}  // namespace

bool verify_kms_signature(const std::array<std::uint8_t, 65>& public_key, ByteView message,
                          const std::array<std::uint8_t, 64>& signature) {
    const auto key = p256_public_key(public_key);
    const auto der = der_signature(signature);
    OsslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!key || !der || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // Zero means a mismatch and a negative value an error, so comparing with 1 refuses both.
    return EVP_DigestVerify(context.get(), der->data(), der->size(), message.data(),
                            message.size()) == 1;
}

}  // namespace velmir::engine
