#include "tpm_key_file.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmir::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TpmKeyBlobs valid_blobs() {
    TpmKeyBlobs blobs;
    TPMT_PUBLIC& area = blobs.public_area.publicArea;
    area.type = TPM2_ALG_RSA;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_DECRYPT;
    area.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_NULL;
    area.parameters.rsaDetail.scheme.scheme = TPM2_ALG_OAEP;
    area.parameters.rsaDetail.scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
    area.parameters.rsaDetail.keyBits = 2048;
    area.unique.rsa.size = 256;
    for (std::size_t i = 0; i < 256; ++i) {
        area.unique.rsa.buffer[i] = static_cast<std::uint8_t>(i);
    }
    blobs.private_area.size = 100;
    for (std::size_t i = 0; i < 100; ++i) {
        blobs.private_area.buffer[i] = static_cast<std::uint8_t>(255 - i);
    }
    return blobs;
}

Bytes encoded(const std::function<void(TpmKeyBlobs&)>& change) {
    TpmKeyBlobs blobs = valid_blobs();
    change(blobs);
    return encode_tpm_key_file(blobs);
}

TEST(TpmKeyFile, RoundTripsWhatItWrites) {
    const Bytes bytes = encode_tpm_key_file(valid_blobs());
    const auto parsed = parse_tpm_key_file(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(encode_tpm_key_file(*parsed), bytes);
    EXPECT_EQ(parsed->private_area.size, 100);
}

TEST(TpmKeyFile, RefusesMalformedFiles) {
    const Bytes good = encode_tpm_key_file(valid_blobs());
    const std::size_t public_end = good.size() - 2 - 100;
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes huge = good;
    huge.resize(kMaxTpmKeyFileSize + 1);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"only the public size", cut(2)},
        {"public area cut", cut(public_end - 1)},
        {"private blob missing", cut(public_end)},
        {"private blob cut", cut(good.size() - 1)},
        {"one byte after the private blob", trailing},
        {"over the size limit", huge},
        {"public size one too large", with(1, static_cast<std::uint8_t>(good[1] + 1))},
        {"private size one too large", with(public_end + 1, 101)},
        {"ECC key", encoded([](TpmKeyBlobs& b) { b.public_area.publicArea.type = TPM2_ALG_ECC; })},
        {"1024-bit key", encoded([](TpmKeyBlobs& b) {
             b.public_area.publicArea.parameters.rsaDetail.keyBits = 1024;
         })},
        {"key that can sign", encoded([](TpmKeyBlobs& b) {
             b.public_area.publicArea.objectAttributes |= TPMA_OBJECT_SIGN_ENCRYPT;
         })},
        {"key that cannot decrypt", encoded([](TpmKeyBlobs& b) {
             b.public_area.publicArea.objectAttributes &= ~TPMA_OBJECT_DECRYPT;
         })},
        {"modulus of 255 bytes",
         encoded([](TpmKeyBlobs& b) { b.public_area.publicArea.unique.rsa.size = 255; })},
        {"empty private blob", encoded([](TpmKeyBlobs& b) { b.private_area.size = 0; })},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parse_tpm_key_file(c.bytes).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace velmir::platform
