/*
 * Checks that p256_spki_der turns a PKCS#8 private key into the same public key document that
 * OpenSSL encodes, and refuses other input with KeyRejected. Keys are generated anew on each run
 * and encoded by the two helpers, so the expected bytes come from OpenSSL and not from stored
 * constants.
 */
#include "base/p256.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "base/ossl_ptr.hpp"

namespace velmir {
namespace {

using Pkey = OsslPtr<EVP_PKEY>;

// The EC type needs a curve name as a further argument and Ed25519 takes none, so a null param
// selects the shorter call.
Pkey generate(const char* type, const char* param) {
    return Pkey(param ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, param)
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, type));
}

Bytes pkcs8_of(EVP_PKEY* key) {
    // The caller owns both the info structure and the buffer OpenSSL allocates when der starts as
    // null, so both are freed once the bytes are copied.
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

Bytes spki_of(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

TEST(P256SpkiDer, IsTheStandardSubjectPublicKeyInfoOfThePrivateKey) {
    const Pkey key = generate("EC", "P-256");
    ASSERT_TRUE(key);
    const auto der = p256_spki_der(pkcs8_of(key.get()));
    ASSERT_TRUE(der);
    EXPECT_EQ(der.value().size(), kP256SpkiDerSize);
    EXPECT_EQ(der.value(), spki_of(key.get()));
}

struct RejectCase {
    std::string what;
    Bytes document;
};

TEST(P256SpkiDer, RejectsEverythingButAUsableP256Key) {
    const Pkey p256 = generate("EC", "P-256");
    const Pkey p384 = generate("EC", "P-384");
    const Pkey ed25519 = generate("ED25519", nullptr);
    const Bytes good = pkcs8_of(p256.get());
    Bytes trailing = good;
    trailing.push_back(0);
    // Flipping one bit leaves the DER lengths intact, so the refusal must come from looking at the
    // point itself.
    Bytes wrong_point = good;
    wrong_point[wrong_point.size() - 1] ^= 0x01;  // the embedded public point's last byte
    const RejectCase cases[] = {
        {"empty", {}},
        {"one byte", {0x30}},
        {"truncated", Bytes(good.begin(), good.end() - 1)},
        {"trailing byte", trailing},
        {"public point off the key", wrong_point},
        {"P-384", pkcs8_of(p384.get())},
        {"Ed25519", pkcs8_of(ed25519.get())},
        {"the public key instead", spki_of(p256.get())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto der = p256_spki_der(c.document);
        ASSERT_FALSE(der);
        EXPECT_EQ(der.error(), CryptoError::KeyRejected);
    }
}

}  // namespace
}  // namespace velmir
