#include "key-provider/sealed_record.hpp"

#include <gtest/gtest.h>

#include "base/aes_gcm.hpp"
#include "byte_layout.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"
#include "no_tpm_environment.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

using velmir::test::be32;
using velmir::test::LayoutWalker;
using velmir::test::put_be32;
using velmir::test::TempFolder;

const Bytes kBody = {'f', 'l', 'o', 'o', 'r', 's'};

class SealedRecordTest : public ::testing::Test {
  protected:
    TempFolder tmp;
    std::unique_ptr<CustodyProvider> custody =
        make_os_store_custody(platform::make_account_key_store(tmp.join("keys")));

    Bytes sealed(ByteView body = kBody, std::string_view label = kStateRecordLabel) {
        auto out = seal_record(label, body, *custody);
        EXPECT_TRUE(out.ok());
        return out.ok() ? out.value() : Bytes{};
    }
    KeyProviderError open_error(const Bytes& bytes, std::string_view label = kStateRecordLabel) {
        auto opened = open_sealed_record(label, bytes, *custody);
        EXPECT_FALSE(opened.ok());
        return opened.ok() ? KeyProviderError(CryptoError::RandomFailed) : opened.error();
    }
};

TEST_F(SealedRecordTest, IsWrittenFieldByFieldAsTheLayoutSays) {
    const Bytes cert_bytes = sealed(kBody, kClientCertRecordLabel);
    LayoutWalker cert(cert_bytes);
    EXPECT_EQ(cert.text(21), "VELMIR-CLIENT-CERT-v1");
    EXPECT_EQ(cert.u8(), 2);

    const Bytes bytes = sealed();
    auto fields = parse_sealed_record(kStateRecordLabel, bytes, *custody);
    ASSERT_TRUE(fields.ok());
    LayoutWalker walk(bytes);
    EXPECT_EQ(walk.text(15), "VELMIR-STATE-v1");
    EXPECT_EQ(walk.u8(), 2);
    const Bytes wrapped = walk.field(static_cast<std::uint32_t>(fields.value().wrapped_key.size()));
    EXPECT_FALSE(wrapped.empty());
    EXPECT_EQ(walk.field(12).size(), 12u);
    EXPECT_EQ(walk.field(static_cast<std::uint32_t>(kBody.size())).size(), kBody.size());
    EXPECT_EQ(walk.field(16).size(), 16u);
    EXPECT_TRUE(walk.at_end());

    auto opened = open_sealed_record(kStateRecordLabel, bytes, *custody);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Bytes(opened.value().begin(), opened.value().end()), kBody);
}

// The record read with nothing of the record code but the custody: the body opens under the
// unwrapped data key with the AAD built by hand from the label, the custody byte and the wrapped
// key as stored.
TEST_F(SealedRecordTest, TheBodyOpensByTheLayoutAndAadAlone) {
    for (const std::string_view label : {kStateRecordLabel, kClientCertRecordLabel}) {
        const Bytes bytes = sealed(kBody, label);
        LayoutWalker walk(bytes);
        EXPECT_EQ(walk.text(static_cast<std::uint32_t>(label.size())), label);
        const std::uint8_t custody_byte = walk.u8();
        LayoutWalker peek = walk;
        const Bytes wrapped = walk.field(peek.u32());
        const Bytes nonce = walk.field(12);
        const Bytes ciphertext = walk.field(static_cast<std::uint32_t>(kBody.size()));
        const Bytes tag = walk.field(16);
        EXPECT_TRUE(walk.at_end());

        Bytes aad = be32(static_cast<std::uint32_t>(label.size()));
        aad.insert(aad.end(), label.begin(), label.end());
        aad.push_back(custody_byte);
        const Bytes wrapped_length = be32(static_cast<std::uint32_t>(wrapped.size()));
        aad.insert(aad.end(), wrapped_length.begin(), wrapped_length.end());
        aad.insert(aad.end(), wrapped.begin(), wrapped.end());
        auto data_key = custody->unseal(static_cast<CustodyKind>(custody_byte), wrapped);
        ASSERT_TRUE(data_key.ok()) << label;
        auto body =
            aes_gcm_open(data_key.value().locked_secret_bytes(), nonce, aad, ciphertext, tag);
        ASSERT_TRUE(body.ok()) << label;
        EXPECT_EQ(Bytes(body.value().begin(), body.value().end()), kBody) << label;
    }
}

TEST_F(SealedRecordTest, TheAadBindsLabelCustodyAndTheExactWrappedKey) {
    auto aad = record_seal_aad("VELMIR-STATE-v1", CustodyKind::OsStore, Bytes{9, 8, 7});
    ASSERT_TRUE(aad.ok());
    EXPECT_EQ(aad.value(),
              (Bytes{0,   0,   0,   15,  'V', 'E', 'L', 'M', 'I', 'R', '-', 'S', 'T', 'A',
                     'T', 'E', '-', 'v', '1', 2,   0,   0,   0,   3,   9,   8,   7}));
}

TEST_F(SealedRecordTest, TwoSealsOfOneBodyShareNothing) {
    const Bytes a = sealed();
    const Bytes b = sealed();
    const auto fa = parse_sealed_record(kStateRecordLabel, a, *custody).value();
    const auto fb = parse_sealed_record(kStateRecordLabel, b, *custody).value();
    EXPECT_FALSE(std::ranges::equal(fa.wrapped_key, fb.wrapped_key));
    EXPECT_FALSE(std::ranges::equal(fa.nonce, fb.nonce));
    EXPECT_FALSE(std::ranges::equal(fa.ciphertext, fb.ciphertext));
    EXPECT_FALSE(std::ranges::equal(fa.tag, fb.tag));
}

TEST_F(SealedRecordTest, StructuralFaultsAreMalformed) {
    const Bytes good = sealed();
    const struct {
        const char* name;
        void (*apply)(Bytes&);
    } cases[] = {
        {"custody 3", [](Bytes& b) { b[4 + 15] = 3; }},
        {"custody 0", [](Bytes& b) { b[4 + 15] = 0; }},
        {"label changed", [](Bytes& b) { b[4] = 'v'; }},
        {"byte after the tag", [](Bytes& b) { b.push_back(0); }},
        {"tag cut short", [](Bytes& b) { b.pop_back(); }},
        {"wrapped key longer than the rest", [](Bytes& b) { put_be32(b, 4 + 15 + 1, 1u << 20); }},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        c.apply(bad);
        EXPECT_EQ(open_error(bad), fail::kMalformed) << c.name;
    }
    EXPECT_EQ(open_error(good, kClientCertRecordLabel), fail::kMalformed);
    for (std::size_t n = 0; n < good.size(); ++n) {
        ASSERT_EQ(open_error(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))),
                  fail::kMalformed)
            << n;
    }
}

// Rebuilds a record from its fields with one of them replaced.
Bytes rebuild(std::string_view label, CustodyKind kind, ByteView wrapped, ByteView nonce,
              ByteView ciphertext, ByteView tag) {
    Bytes out;
    EXPECT_TRUE(push_length_prefixed(out, as_bytes(label)));
    out.push_back(static_cast<std::uint8_t>(kind));
    for (const ByteView part : {wrapped, nonce, ciphertext, tag}) {
        EXPECT_TRUE(push_length_prefixed(out, part));
    }
    return out;
}

TEST_F(SealedRecordTest, CryptographicFaultsKeepTheirOwnKinds) {
    const Bytes good = sealed();
    const auto f = parse_sealed_record(kStateRecordLabel, good, *custody).value();
    const Bytes other = sealed(Bytes{'o', 't', 'h', 'e', 'r', '!'});
    const auto g = parse_sealed_record(kStateRecordLabel, other, *custody).value();
    const Bytes short_nonce(f.nonce.begin(), f.nonce.end() - 1);
    const Bytes short_tag(f.tag.begin(), f.tag.end() - 1);
    Bytes flipped_cipher(f.ciphertext.begin(), f.ciphertext.end());
    flipped_cipher[0] ^= 1;
    Bytes flipped_wrapped(f.wrapped_key.begin(), f.wrapped_key.end());
    flipped_wrapped.back() ^= 1;

    const auto L = kStateRecordLabel;
    const auto K = CustodyKind::OsStore;
    EXPECT_EQ(open_error(rebuild(L, K, f.wrapped_key, short_nonce, f.ciphertext, f.tag)),
              KeyProviderError(CryptoError::InvalidInput));
    EXPECT_EQ(open_error(rebuild(L, K, f.wrapped_key, f.nonce, f.ciphertext, short_tag)),
              KeyProviderError(CryptoError::InvalidInput));
    EXPECT_EQ(open_error(rebuild(L, K, f.wrapped_key, f.nonce, flipped_cipher, f.tag)),
              KeyProviderError(CryptoError::AeadFailed));
    // Another record's wrapped key opens, but to another data key.
    EXPECT_EQ(open_error(rebuild(L, K, g.wrapped_key, f.nonce, f.ciphertext, f.tag)),
              KeyProviderError(CryptoError::AeadFailed));
    EXPECT_EQ(open_error(rebuild(L, K, flipped_wrapped, f.nonce, f.ciphertext, f.tag)),
              fail::kKeyProtector);
    // Accepted by the selector, but this custody has no TPM to open it.
    const velmir::test::NoTpmEnvironment no_tpm;
    auto selector = make_custody_provider(tmp.join("never"), CustodyPolicy::OsStore);
    auto tpm_tagged = rebuild(L, CustodyKind::Tpm, f.wrapped_key, f.nonce, f.ciphertext, f.tag);
    EXPECT_EQ(open_sealed_record(L, tpm_tagged, *selector).error(), fail::kKeyProtector);
}

}  // namespace
}  // namespace velmir::key_provider
