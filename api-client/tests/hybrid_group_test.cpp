// The SecP256r1MLKEM768 key exchange: its shares and secret through the provider as libssl uses
// it, and the refusal of malformed shares. Interop with an independent peer is in
// tls_interop_test.cpp.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway_client_detail.hpp"
#include "hybrid_kem.hpp"
#include "hybrid_provider.hpp"

namespace velmir::api_client::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The algorithm is looked up by name in the library context used for TLS, not in OpenSSL's default
// one, so the tests run the implementation that connections get.
PkeyCtx context_for_group() {
    return {EVP_PKEY_CTX_new_from_name(tls_library_context(), kHybridGroupName, nullptr),
            EVP_PKEY_CTX_free};
}

// What a client does: a key pair, and its share.
Pkey client_key() {
    auto ctx = context_for_group();
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &key), 1);
    return {key, EVP_PKEY_free};
}

Bytes share_of(EVP_PKEY* key) {
    unsigned char* share = nullptr;
    // OpenSSL allocates the buffer and the caller owns it, so the bytes are copied into a vector
    // and the buffer is then released with OPENSSL_free.
    const std::size_t length = EVP_PKEY_get1_encoded_public_key(key, &share);
    Bytes out(share, share + length);
    OPENSSL_free(share);
    return out;
}

// What a server does with the client's share: an empty key from parameter generation, the share
// set into it, then encapsulation. Empty vectors when a step is refused.
struct Encapsulated {
    Bytes server_share;
    Bytes secret;
};
Encapsulated encapsulate_to(const Bytes& client_share) {
    auto ctx = context_for_group();
    EVP_PKEY* raw = nullptr;
    // Parameter generation gives a key that knows its group but holds no key material. The encoded
    // share can be set only into such a typed key.
    if (EVP_PKEY_paramgen_init(ctx.get()) != 1 || EVP_PKEY_paramgen(ctx.get(), &raw) != 1) {
        return {};
    }
    // Ownership passes to the smart pointer at once, so the early returns below do not leak the
    // key.
    Pkey peer{raw, EVP_PKEY_free};
    if (EVP_PKEY_set1_encoded_public_key(peer.get(), client_share.data(), client_share.size()) !=
        1) {
        return {};
    }
    // Encapsulation needs a context bound to the peer's key; the one above knows only the group.
    PkeyCtx enc{EVP_PKEY_CTX_new_from_pkey(tls_library_context(), peer.get(), nullptr),
                EVP_PKEY_CTX_free};
    std::size_t share_length = 0;
    std::size_t secret_length = 0;
    // With null output buffers the call reports only the two lengths, which size the vectors for
    // the real call below.
    if (EVP_PKEY_encapsulate_init(enc.get(), nullptr) != 1 ||
        EVP_PKEY_encapsulate(enc.get(), nullptr, &share_length, nullptr, &secret_length) != 1) {
        return {};
    }
    Encapsulated out{Bytes(share_length), Bytes(secret_length)};
    if (EVP_PKEY_encapsulate(enc.get(), out.server_share.data(), &share_length, out.secret.data(),
                             &secret_length) != 1) {
        return {};
    }
    return out;
}

Bytes decapsulate_with(EVP_PKEY* key, const Bytes& server_share) {
    PkeyCtx ctx{EVP_PKEY_CTX_new_from_pkey(tls_library_context(), key, nullptr), EVP_PKEY_CTX_free};
    std::size_t length = 0;
    // The same two-step pattern as in encapsulate_to: ask for the length first, then fill a buffer
    // of that size. A refusal at either step gives an empty vector, which tests can tell from a
    // real 64-byte secret.
    if (EVP_PKEY_decapsulate_init(ctx.get(), nullptr) != 1 ||
        EVP_PKEY_decapsulate(ctx.get(), nullptr, &length, server_share.data(),
                             server_share.size()) != 1) {
        return {};
    }
    Bytes secret(length);
    if (EVP_PKEY_decapsulate(ctx.get(), secret.data(), &length, server_share.data(),
                             server_share.size()) != 1) {
        return {};
    }
    return secret;
}

TEST(HybridGroup, BothSidesAgreeThroughTheProvider) {
    auto client = client_key();
    const Bytes client_share = share_of(client.get());
    // 65 bytes of P-256 point followed by 1184 bytes of ML-KEM-768 public key, 1249 in total.
    // Tests below change bytes by offset and rely on this layout.
    ASSERT_EQ(client_share.size(), 65u + 1184u);
    EXPECT_EQ(client_share[0], 0x04);  // an uncompressed P-256 point leads

    const auto server = encapsulate_to(client_share);
    // The server answers with its own 65-byte point and the 1088-byte ML-KEM ciphertext, 1153
    // bytes in total.
    ASSERT_EQ(server.server_share.size(), 65u + 1088u);
    // Two secrets of 32 bytes, one from each algorithm, joined together.
    ASSERT_EQ(server.secret.size(), 64u);
    EXPECT_EQ(decapsulate_with(client.get(), server.server_share), server.secret);

    // Fresh randomness on both sides: a second exchange shares nothing with the first.
    auto again = client_key();
    EXPECT_NE(share_of(again.get()), client_share);
    // The client share is the same as before, so the difference must come from the server's own
    // randomness.
    EXPECT_NE(encapsulate_to(client_share).secret, server.secret);
}

TEST(HybridGroup, TheServerRefusesMalformedClientShares) {
    auto client = client_key();
    const Bytes good = share_of(client.get());
    // Each row starts from a fresh copy of the good share, so every case carries one change and
    // the changes do not add up.
    auto changed = [&good](auto&& change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes share;
    };
    // Index 64 is the last byte of the point (1 marker, 32 for x, 32 for y), so flipping its
    // lowest bit alters y and moves the point off the curve. The compressed marker row keeps the
    // full length, so it is the marker itself that is refused.
    const Case cases[] = {
        {"empty", {}},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"one byte long", changed([](Bytes& b) { b.push_back(0); })},
        {"compressed point marker", changed([](Bytes& b) { b[0] = 0x02; })},
        {"point off the curve", changed([](Bytes& b) { b[64] ^= 0x01; })},
        {"point at infinity", changed([](Bytes& b) { std::fill(b.begin(), b.begin() + 65, 0); })},
        // The first ML-KEM coefficient set to 4095, above q = 3329.
        {"unreduced ML-KEM key", changed([](Bytes& b) {
             // Coefficients are packed as 12 bits, low bits first: this byte holds the lower eight
             // and the low half of the next byte the upper four, so 0xFF and 0x0F together give
             // 0xFFF.
             b[65] = 0xFF;
             b[66] |= 0x0F;
         })},
    };
    for (const auto& c : cases) {
        // encapsulate_to returns empty vectors whichever step refuses, so the test does not depend
        // on where a bad share is caught.
        EXPECT_TRUE(encapsulate_to(c.share).secret.empty()) << c.name;
    }
}

TEST(HybridGroup, TheClientRefusesMalformedServerShares) {
    auto client = client_key();
    const auto server = encapsulate_to(share_of(client.get()));
    ASSERT_FALSE(server.secret.empty());
    const Bytes& good = server.server_share;
    const Bytes short_share(good.begin(), good.end() - 1);
    Bytes long_share = good;
    long_share.push_back(0);
    Bytes off_curve = good;
    off_curve[64] ^= 0x01;
    for (const Bytes* share :
         std::initializer_list<const Bytes*>{&short_share, &long_share, &off_curve}) {
        // The size in the message is enough to name the failing case: 1152 is the short share,
        // 1154 the long one and 1153 the one off the curve.
        EXPECT_TRUE(decapsulate_with(client.get(), *share).empty()) << share->size();
    }
    // A changed ML-KEM ciphertext is not refused; it yields an unrelated secret.
    Bytes tampered = good;
    // The last byte belongs to the ML-KEM ciphertext, so the point in front stays valid. ML-KEM
    // answers a bad ciphertext with a pseudorandom secret instead of an error, so a peer learns of
    // the change only when the derived keys do not match.
    tampered.back() ^= 0x01;
    const Bytes secret = decapsulate_with(client.get(), tampered);
    ASSERT_EQ(secret.size(), 64u);
    // The first 32 bytes come from P-256 and still agree; only the ML-KEM half differs. This also
    // fixes the order of the two halves in the secret.
    EXPECT_TRUE(std::equal(secret.begin(), secret.begin() + 32, server.secret.begin()));
    EXPECT_FALSE(std::equal(secret.begin() + 32, secret.end(), server.secret.begin() + 32));
}

TEST(HybridGroup, AKeyWithoutItsPrivateHalfCannotDecapsulate) {
    auto client = client_key();
    const Bytes share = share_of(client.get());
    HybridKey public_only;
    ASSERT_TRUE(hybrid_read_public(public_only, share));
    // The buffer is filled with 0xAA first, so finding zeros afterwards proves that the failed
    // call cleared it and did not just leave it untouched.
    Bytes secret(kHybridSecretBytes, 0xAA);
    EXPECT_FALSE(hybrid_decapsulate(public_only, Bytes(kHybridServerShareBytes, 0), secret.data()));
    EXPECT_EQ(secret, Bytes(kHybridSecretBytes, 0));
    // A key takes one public half only.
    EXPECT_FALSE(hybrid_read_public(public_only, share));
}

}  // namespace
}  // namespace velmir::api_client::detail
