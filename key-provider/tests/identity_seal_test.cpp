/*
 * Pins the byte layout of the identity seal and of the additional data bound to it. SealParts
 * fills each field with its own pattern and encodes it; the tests then walk the bytes by hand,
 * parse them back, or damage a copy and expect kMalformed. The offsets used for the damage fit
 * just one shape of seal, so a change to the layout has to be made in the walk, the size sum and
 * the offsets alike.
 */
#include "key-provider/identity_seal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "byte_layout.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::key_provider {
namespace {

using velmir::test::be32;
using velmir::test::LayoutWalker;
using velmir::test::put_be32;

const std::string kDeviceId = "dvc_" + std::string(42, 'A') + "E";  // 32 bytes, last bits 0

// Counts up from first and wraps after 255: filled(3, 254) gives 254, 255, 0. A different start
// for each field makes two swapped fields show up.
Bytes filled(std::size_t n, std::uint8_t first) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Owns the bytes that fields() points into, so it must outlive the fields it hands out. Tests can
// change a member and encode again to get a seal that differs in one part.
struct SealParts {
    MlKemSuite suite;
    Bytes public_key, wrapped, nonce, ciphertext, tag;

    explicit SealParts(MlKemSuite s)
        : suite(s),
          public_key(filled(mlkem_sizes(s).public_key, 1)),
          wrapped(filled(45, 2)),
          nonce(filled(12, 3)),
          ciphertext(filled(mlkem_sizes(s).secret_key, 4)),
          tag(filled(16, 5)) {}

    IdentitySealFields fields(CustodyKind custody = CustodyKind::OsStore) const {
        return {custody, suite, kDeviceId, public_key, wrapped, nonce, ciphertext, tag};
    }
    Bytes encoded() const { return encode_identity_seal(fields()).value(); }
};

Bytes as_vec(ByteView v) {
    return {v.begin(), v.end()};
}

TEST(IdentitySeal, IsWrittenFieldByFieldAsTheLayoutSays) {
    for (const auto suite : {MlKemSuite::MlKem768, MlKemSuite::MlKem1024}) {
        const SealParts parts(suite);
        const Bytes bytes = parts.encoded();
        const auto sizes = mlkem_sizes(suite);
        LayoutWalker walk(bytes);
        EXPECT_EQ(walk.text(14), "UBETOI-ZLNG-j0");
        EXPECT_EQ(walk.u8(), 2);
        EXPECT_EQ(walk.u8(), static_cast<std::uint8_t>(suite));
        EXPECT_EQ(walk.text(47), kDeviceId);
        EXPECT_EQ(walk.field(static_cast<std::uint32_t>(sizes.public_key)), parts.public_key);
        EXPECT_EQ(walk.field(45), parts.wrapped);
        EXPECT_EQ(walk.field(12), parts.nonce);
        EXPECT_EQ(walk.field(static_cast<std::uint32_t>(sizes.secret_key)), parts.ciphertext);
        EXPECT_EQ(walk.field(16), parts.tag);
        EXPECT_TRUE(walk.at_end());
        // Each part but the custody and suite bytes has a 4-byte length in front. For suite 1 the
        // sum is 3748.
        EXPECT_EQ(bytes.size(), 4 + 14 + 2 + 4 + 47 + 4 + sizes.public_key + 4 + 45 + 4 + 12 + 4 +
                                    sizes.secret_key + 4 + 16);
    }
}

TEST(IdentitySeal, ParsesBackIntoViewsOfItsInput) {
    const SealParts parts(MlKemSuite::MlKem1024);
    const Bytes bytes = parts.encoded();
    auto parsed = parse_identity_seal(bytes);
    ASSERT_TRUE(parsed.ok());
    const IdentitySealFields& f = parsed.value();
    EXPECT_EQ(f.custody, CustodyKind::OsStore);
    EXPECT_EQ(f.suite, MlKemSuite::MlKem1024);
    EXPECT_EQ(f.device_id, kDeviceId);
    EXPECT_EQ(as_vec(f.public_key), parts.public_key);
    EXPECT_EQ(as_vec(f.wrapped_key), parts.wrapped);
    EXPECT_EQ(as_vec(f.nonce), parts.nonce);
    EXPECT_EQ(as_vec(f.ciphertext), parts.ciphertext);
    EXPECT_EQ(as_vec(f.tag), parts.tag);
    // The tag ends where the input ends, by address, so the fields are views and the seal bytes
    // must outlive them.
    EXPECT_EQ(f.tag.data() + f.tag.size(), bytes.data() + bytes.size());
}

TEST(IdentitySeal, AnyWrappedKeyLengthIsAccepted) {
    SealParts parts(MlKemSuite::MlKem768);
    // No suite fixes this length, and the parser does not judge it: even an empty key passes.
    for (const std::size_t n : {0u, 1u, 256u, 1000u}) {
        parts.wrapped = filled(n, 9);
        auto parsed = parse_identity_seal(parts.encoded());
        ASSERT_TRUE(parsed.ok()) << n;
        EXPECT_EQ(parsed.value().wrapped_key.size(), n);
    }
}

// Offsets of the fixed fields of a suite 1 seal with a 45-byte wrapped key.
constexpr std::size_t kLabel = 4;
constexpr std::size_t kCustody = 18;
constexpr std::size_t kSuite = 19;
// Bytes 20 to 23 hold the length of the device id, so its text starts at 24.
constexpr std::size_t kDeviceIdAt = 24;
// From here on the names give the place of a 4-byte length, not of the data after it: 24 + 47 = 71
// here, then 71 + 4 + 1184 = 1259 for the wrapped key.
constexpr std::size_t kPublicKeyLength = kDeviceIdAt + 47;
constexpr std::size_t kWrappedLength = kPublicKeyLength + 4 + 1184;
constexpr std::size_t kNonceLength = kWrappedLength + 4 + 45;
constexpr std::size_t kCipherLength = kNonceLength + 4 + 12;
constexpr std::size_t kTagLength = kCipherLength + 4 + 2400;

struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
};

std::vector<Damage> damages() {
    std::vector<Damage> out = {
        {"label length 13", [](Bytes& b) { put_be32(b, 0, 13); }},
        {"label length 15", [](Bytes& b) { put_be32(b, 0, 15); }},
        {"custody 0", [](Bytes& b) { b[kCustody] = 0; }},
        {"custody 3", [](Bytes& b) { b[kCustody] = 3; }},
        {"suite 0", [](Bytes& b) { b[kSuite] = 0; }},
        {"suite 3", [](Bytes& b) { b[kSuite] = 3; }},
        {"suite 2 with suite 1 sizes", [](Bytes& b) { b[kSuite] = 2; }},
        {"one byte after the tag", [](Bytes& b) { b.push_back(0); }},
        {"tag one byte short", [](Bytes& b) { b.pop_back(); }},
        {"device id prefix in capitals", [](Bytes& b) { b[kDeviceIdAt] = 'D'; }},
        {"device id with a character outside the alphabet",
         [](Bytes& b) { b[kDeviceIdAt + 10] = '+'; }},
        {"device id whose last character leaves bits", [](Bytes& b) { b[kDeviceIdAt + 46] = 'F'; }},
        {"device id not UTF-8", [](Bytes& b) { b[kDeviceIdAt + 10] = 0xC3; }},
        {"device id length 46", [](Bytes& b) { put_be32(b, kDeviceIdAt - 4, 46); }},
        {"public key length 1183", [](Bytes& b) { put_be32(b, kPublicKeyLength, 1183); }},
        {"wrapped key longer than the rest",
         [](Bytes& b) { put_be32(b, kWrappedLength, 1u << 30); }},
        {"nonce length 11", [](Bytes& b) { put_be32(b, kNonceLength, 11); }},
        {"ciphertext length 2399", [](Bytes& b) { put_be32(b, kCipherLength, 2399); }},
        {"tag length 15", [](Bytes& b) { put_be32(b, kTagLength, 15); }},
        {"tag length 17", [](Bytes& b) { put_be32(b, kTagLength, 17); }},
        {"empty", [](Bytes& b) { b.clear(); }},
    };
    // 0x20 changes the case of a letter, so a parser that ignored case would be caught. The index
    // is captured by value because the edits run after this loop is over.
    for (std::size_t i = 0; i < 14; ++i) {
        out.push_back({"label byte changed", [i](Bytes& b) { b[kLabel + i] ^= 0x20; }});
    }
    return out;
}

TEST(IdentitySeal, EveryMalformedVariantIsRefused) {
    const Bytes good = SealParts(MlKemSuite::MlKem768).encoded();
    // The untouched seal parses, so each refusal below comes from the damage.
    ASSERT_TRUE(parse_identity_seal(good).ok());
    for (const auto& d : damages()) {
        Bytes bad = good;
        d.apply(bad);
        auto parsed = parse_identity_seal(bad);
        ASSERT_FALSE(parsed.ok()) << d.name;
        EXPECT_EQ(parsed.error(), fail::kMalformed) << d.name;
    }
}

TEST(IdentitySeal, ASuiteOneSealWithASuiteTwoPublicKeyIsRefused) {
    SealParts parts(MlKemSuite::MlKem768);
    // 1568 bytes is the public key length of suite 2. The encoder takes it, so the parser has to
    // compare it with the 1184 that suite 1 calls for.
    parts.public_key = filled(1568, 1);
    EXPECT_EQ(parse_identity_seal(parts.encoded()).error(), fail::kMalformed);
}

TEST(IdentitySeal, EveryTruncationIsRefused) {
    const Bytes good = SealParts(MlKemSuite::MlKem768).encoded();
    for (std::size_t n = 0; n < good.size(); ++n) {
        ASSERT_EQ(parse_identity_seal(ByteView(good).first(n)).error(), fail::kMalformed) << n;
    }
}

TEST(IdentitySeal, TheAadBindsHeaderAndPublicPartsInItsOwnLayout) {
    const Bytes public_key = filled(1184, 7);
    auto aad = identity_seal_aad(CustodyKind::Tpm, MlKemSuite::MlKem768, kDeviceId, public_key);
    ASSERT_TRUE(aad.ok());
    LayoutWalker walk(aad.value());
    // The label differs from that of the seal itself. The walk ends after the public key: wrapped
    // key, nonce, ciphertext and tag are not part of this data.
    EXPECT_EQ(walk.text(18), "VELMIR-SEAL-AAD-v1");
    EXPECT_EQ(walk.u8(), 1);
    EXPECT_EQ(walk.u8(), 1);
    EXPECT_EQ(walk.text(47), kDeviceId);
    EXPECT_EQ(walk.field(1184), public_key);
    EXPECT_TRUE(walk.at_end());
}

}  // namespace
}  // namespace velmir::key_provider
