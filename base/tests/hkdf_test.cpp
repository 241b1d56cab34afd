/*
 * Runs hkdf_sha256 over the Wycheproof vectors, then pins the output length limit and the handling
 * of empty inputs. The caller sizes the output buffer, and that size is the length to derive.
 */
#include "base/hkdf.hpp"

#include <gtest/gtest.h>

#include "wycheproof.hpp"

namespace velmir {
namespace {

using test::hex_field;

TEST(HkdfSha256, WycheproofVectors) {
    const auto doc = test::load_wycheproof("hkdf_sha256_test.json");
    for (const auto& group : doc.at("testGroups")) {
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE(t.at("tcId").get<int>());
            Bytes out(t.at("size").get<std::size_t>());
            const auto result =
                hkdf_sha256(hex_field(t, "ikm"), hex_field(t, "salt"), hex_field(t, "info"), out);
            if (t.at("result") == "valid") {
                ASSERT_TRUE(result);
                EXPECT_EQ(out, hex_field(t, "okm"));
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), CryptoError::HkdfFailed);
            }
        }
    }
}

// HKDF yields at most 255 blocks of the hash length, here 255 * 32 = 8160 bytes, so one byte more
// must fail.
TEST(HkdfSha256, OutputLengthLimitIs8160Bytes) {
    const Bytes ikm(32, 7);
    Bytes most(8160);
    EXPECT_TRUE(hkdf_sha256(ikm, {}, {}, most));
    Bytes too_many(8161);
    EXPECT_EQ(hkdf_sha256(ikm, {}, {}, too_many).error(), CryptoError::HkdfFailed);
}

TEST(HkdfSha256, EmptyKeyMaterialWorksAndAnAbsentSaltIs32ZeroBytes) {
    Bytes out(32);
    ASSERT_TRUE(hkdf_sha256({}, {}, {}, out));
    Bytes again(32);
    // Only the salt differs from the first derivation, so equal outputs show that the two salts
    // mean the same.
    ASSERT_TRUE(hkdf_sha256({}, Bytes(32, 0), {}, again));
    EXPECT_EQ(out, again);
}

}  // namespace
}  // namespace velmir
