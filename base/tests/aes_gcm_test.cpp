/*
 * Exercises AES-256-GCM sealing and opening, both against published Wycheproof vectors and by
 * round trips of its own. The vectors pin exact output through the seal that takes a given nonce;
 * the ordinary seals draw their nonce, so their output is checked by opening it again. The
 * remaining tests cover refusals: altered input must fail with AeadFailed and leave no plaintext
 * behind, while wrong sizes must fail with InvalidInput.
 */
#include "base/aes_gcm.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "wycheproof.hpp"

namespace velmir {
namespace {

using test::hex_field;

const Bytes kKey(32, 0x42);
const Bytes kAad{'a', 'a', 'd'};
const Bytes kPlain{'s', 'e', 'c', 'r', 'e', 't'};

// Runs fn on each vector whose sizes, given in bits, match a 32-byte key, 12-byte nonce and
// 16-byte tag. Other groups are skipped because the code under test refuses their sizes as
// InvalidInput.
template <class Fn>
void for_each_aes256_gcm_vector(Fn&& fn) {
    const auto doc = test::load_wycheproof("aes_gcm_test.json");
    int seen = 0;
    for (const auto& group : doc.at("testGroups")) {
        if (group.at("keySize") != 256 || group.at("ivSize") != 96 || group.at("tagSize") != 128) {
            continue;
        }
        for (const auto& test : group.at("tests")) {
            // Names the vector in any failure. An ASSERT inside fn returns from fn alone, so the
            // later vectors still run.
            SCOPED_TRACE(test.at("tcId").get<int>());
            fn(test);
            ++seen;
        }
    }
    // Without this, a changed file or a filter that matched nothing would let the tests pass
    // having checked nothing.
    EXPECT_GT(seen, 0);
}

TEST(AesGcm, WycheproofVectorsOpenOrAreRefused) {
    for_each_aes256_gcm_vector([](const nlohmann::json& t) {
        const Bytes key = hex_field(t, "key"), iv = hex_field(t, "iv"), aad = hex_field(t, "aad");
        const Bytes msg = hex_field(t, "msg"), ct = hex_field(t, "ct"), tag = hex_field(t, "tag");
        const bool valid = t.at("result") == "valid";

        const auto opened = aes_gcm_open(key, iv, aad, ct, tag);
        // A vector counts as openable only if its result is "valid"; any other result must be
        // refused.
        ASSERT_EQ(opened.ok(), valid);
        if (valid) {
            EXPECT_TRUE(
                std::equal(msg.begin(), msg.end(), opened.value().begin(), opened.value().end()));
        } else {
            EXPECT_EQ(opened.error(), CryptoError::AeadFailed);
        }

        // The in-place open takes the ciphertext with its tag appended, and on success returns the
        // plaintext's length; the plaintext then lies at the front of the buffer.
        Bytes buffer = ct;
        buffer.insert(buffer.end(), tag.begin(), tag.end());
        const auto in_place = aes_gcm_open_in_place(key, iv, aad, buffer);
        ASSERT_EQ(in_place.ok(), valid);
        if (valid) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(in_place.value())),
                      msg);
        }
    });
}

TEST(AesGcm, WycheproofVectorsSealUnderTheirNonce) {
    for_each_aes256_gcm_vector([](const nlohmann::json& t) {
        // Vectors not marked valid are about opening, so there is no right output to compare a
        // seal with. They still count towards seen.
        if (t.at("result") != "valid") return;
        AesGcmNonce nonce{};
        const Bytes iv = hex_field(t, "iv");
        std::copy(iv.begin(), iv.end(), nonce.begin());
        const auto sealed = deterministic::aes_gcm_seal_with_nonce(
            hex_field(t, "key"), nonce, hex_field(t, "aad"), hex_field(t, "msg"));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed.value().ciphertext, hex_field(t, "ct"));
        EXPECT_EQ(Bytes(sealed.value().tag.begin(), sealed.value().tag.end()), hex_field(t, "tag"));
    });
}

TEST(AesGcm, EverySealDrawsAFreshNonce) {
    const auto a = aes_gcm_seal(kKey, kAad, kPlain);
    const auto b = aes_gcm_seal(kKey, kAad, kPlain);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a.value().nonce, b.value().nonce);
    // Same key and plaintext, so only the nonce can make the ciphertexts differ. For six bytes,
    // two unrelated keystreams would agree by chance about once in 2^48.
    EXPECT_NE(a.value().ciphertext, b.value().ciphertext);
    EXPECT_EQ(a.value().ciphertext.size(), kPlain.size());
    const auto opened =
        aes_gcm_open(kKey, a.value().nonce, kAad, a.value().ciphertext, a.value().tag);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(
        std::equal(kPlain.begin(), kPlain.end(), opened.value().begin(), opened.value().end()));
}

// One row of the tampering test: a label for the trace and the index of the part to alter.
struct Tamper {
    const char* what;
    std::size_t part;  // 0 ciphertext, 1 tag, 2 nonce, 3 aad
};

// Flips the lowest bit of the first byte of one part at a time, then tries both ways of opening.
// All four parts must be covered by the tag check, and the error must not tell which one was
// altered.
TEST(AesGcm, AFlippedBitAnywhereFailsEveryOpenAndWipesTheInPlaceBuffer) {
    const auto sealed = aes_gcm_seal(kKey, kAad, kPlain);
    ASSERT_TRUE(sealed);
    for (const Tamper t :
         {Tamper{"ciphertext", 0}, Tamper{"tag", 1}, Tamper{"nonce", 2}, Tamper{"aad", 3}}) {
        SCOPED_TRACE(t.what);
        Bytes ct = sealed.value().ciphertext;
        Bytes tag(sealed.value().tag.begin(), sealed.value().tag.end());
        Bytes nonce(sealed.value().nonce.begin(), sealed.value().nonce.end());
        Bytes aad = kAad;
        // Tamper::part indexes this array, so its order must match the numbers listed there. The
        // pointers lead to copies made for each row, which keeps the sealed original whole for the
        // next.
        Bytes* parts[] = {&ct, &tag, &nonce, &aad};
        (*parts[t.part])[0] ^= 0x01;

        const auto opened = aes_gcm_open(kKey, nonce, aad, ct, tag);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), CryptoError::AeadFailed);

        Bytes buffer = ct;
        buffer.insert(buffer.end(), tag.begin(), tag.end());
        const auto in_place = aes_gcm_open_in_place(kKey, nonce, aad, buffer);
        ASSERT_FALSE(in_place);
        EXPECT_EQ(in_place.error(), CryptoError::AeadFailed);
        // The whole buffer must be zero, the tag's bytes included, so that no unauthenticated
        // plaintext is left for a caller who ignores the error.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; }));
    }
}

// The smallest buffer the in-place open accepts: a tag and no ciphertext. It must succeed with
// length 0, which a caller has to tell apart from a failure.
TEST(AesGcm, AnEmptyPlaintextOpensInPlaceFromJustItsTag) {
    const auto sealed = aes_gcm_seal(kKey, {}, {});
    ASSERT_TRUE(sealed);
    Bytes buffer(sealed.value().tag.begin(), sealed.value().tag.end());
    const auto opened = aes_gcm_open_in_place(kKey, sealed.value().nonce, {}, buffer);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), 0u);
}

TEST(AesGcm, AFileChunkOpensWholeAndATamperedOneGivesNothingBack) {
    Bytes chunk(524'288);
    // 131 is odd, so the low byte runs through all 256 values before it repeats, and a block moved
    // within such a stretch would show.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 131);
    const auto sealed = aes_gcm_seal(kKey, kAad, chunk);
    ASSERT_TRUE(sealed);
    const auto opened = aes_gcm_open(kKey, sealed.value().nonce, kAad, sealed.value().ciphertext,
                                     sealed.value().tag);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(
        std::equal(chunk.begin(), chunk.end(), opened.value().begin(), opened.value().end()));

    Bytes tampered = sealed.value().ciphertext;
    // The flip is in the very last byte, so a tag check that stopped short of the end of the chunk
    // would be caught.
    tampered[tampered.size() - 1] ^= 0x80;
    const auto refused =
        aes_gcm_open(kKey, sealed.value().nonce, kAad, tampered, sealed.value().tag);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CryptoError::AeadFailed);
}

TEST(AesGcm, OpensIntoTheCallersBufferOfTheCiphertextsLength) {
    const auto sealed = aes_gcm_seal(kKey, kAad, kPlain);
    ASSERT_TRUE(sealed);
    const AesGcmSealed& s = sealed.value();
    // The 0xEE filler differs from both the plaintext and zero, so bytes left unwritten show up in
    // the comparisons.
    Bytes out(kPlain.size(), 0xEE);
    ASSERT_TRUE(aes_gcm_open_into(kKey, s.nonce, kAad, s.ciphertext, s.tag, out));
    EXPECT_EQ(out, kPlain);

    // One byte too long is refused too: the length must match exactly, not merely suffice.
    Bytes longer(kPlain.size() + 1, 0xEE);
    EXPECT_EQ(aes_gcm_open_into(kKey, s.nonce, kAad, s.ciphertext, s.tag, longer).error(),
              CryptoError::InvalidInput);

    Bytes wrong_aad = kAad;
    wrong_aad[0] ^= 0x01;
    out.assign(kPlain.size(), 0xEE);
    EXPECT_EQ(aes_gcm_open_into(kKey, s.nonce, wrong_aad, s.ciphertext, s.tag, out).error(),
              CryptoError::AeadFailed);
    // After a failed tag the buffer must read as zeros, neither the filler nor the decrypted text.
    EXPECT_EQ(out, Bytes(kPlain.size(), 0));
}

TEST(AesGcm, SealsIntoTheCallersBufferAsNonceCiphertextAndTag) {
    // The layout is nonce, ciphertext, tag; with 12, 6 and 16 bytes that makes 34. The slices
    // below cut it back apart by the same sizes.
    Bytes out(kAesGcmNonceSize + kPlain.size() + kAesGcmTagSize, 0xEE);
    ASSERT_TRUE(aes_gcm_seal_into(kKey, kAad, kPlain, out));
    const auto body = ByteView(out).subspan(kAesGcmNonceSize, kPlain.size());
    const auto opened = aes_gcm_open(kKey, ByteView(out).first(kAesGcmNonceSize), kAad, body,
                                     ByteView(out).last(kAesGcmTagSize));
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened.value().begin(), opened.value().end()), kPlain);

    Bytes again(out.size());
    ASSERT_TRUE(aes_gcm_seal_into(kKey, kAad, kPlain, again));
    EXPECT_NE(Bytes(again.begin(), again.begin() + kAesGcmNonceSize),
              Bytes(out.begin(), out.begin() + kAesGcmNonceSize))
        << "every seal draws its own nonce";

    // One byte under and one over the exact size must both be refused.
    for (const std::size_t size : {out.size() - 1, out.size() + 1}) {
        Bytes wrong(size, 0xEE);
        EXPECT_EQ(aes_gcm_seal_into(kKey, kAad, kPlain, wrong).error(), CryptoError::InvalidInput);
    }
    // A 16-byte key suits AES-128, but only 32-byte keys are accepted here. The output buffer has
    // the right size, so the key alone is at fault.
    EXPECT_EQ(aes_gcm_seal_into(Bytes(16, 0), kAad, kPlain, out).error(),
              CryptoError::InvalidInput);
}

// Sizes in bytes for one refused call. Each row has a single wrong size, so the error can come
// from nothing else.
struct SizeCase {
    const char* what;
    std::size_t key, nonce, tag, buffer;
};

TEST(AesGcm, WrongSizesAreInvalidInput) {
    const SizeCase cases[] = {
        {"short key", 31, 12, 16, 16},   {"long key", 33, 12, 16, 16},
        {"short nonce", 32, 11, 16, 16}, {"long nonce", 32, 16, 16, 16},
        {"short tag", 32, 12, 15, 16},   {"in-place buffer under a tag", 32, 12, 16, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes key(c.key, 1), nonce(c.nonce, 2), tag(c.tag, 3);
        Bytes buffer(c.buffer, 4);
        // The row with a 15-byte buffer has a good key, nonce and tag, so the detached open would
        // have no wrong size to refuse.
        if (c.buffer == 16) {
            EXPECT_EQ(aes_gcm_open(key, nonce, {}, {}, tag).error(), CryptoError::InvalidInput);
        }
        // In place, the tag is the buffer's end and has no size of its own, so the short-tag row
        // applies only to the detached open.
        if (c.tag == 16) {
            EXPECT_EQ(aes_gcm_open_in_place(key, nonce, {}, buffer).error(),
                      CryptoError::InvalidInput);
        }
    }
    EXPECT_EQ(aes_gcm_seal(Bytes(16, 0), {}, kPlain).error(), CryptoError::InvalidInput);
}

}  // namespace
}  // namespace velmir
