/*
 * Draws two random ids, requires them to differ and decodes each to check the number of bytes
 * behind it.
 */
#include "engine_client/ids.hpp"

#include <gtest/gtest.h>

#include "base/base64url.hpp"

namespace velmir::agent::engine_client {
namespace {

TEST(RandomId, FortyThreeBase64urlCharactersOf32FreshBytes) {
    auto first = random_base64url_id();
    auto second = random_base64url_id();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    for (const std::string& id : {*first, *second}) {
        // Without padding, 32 bytes take 43 characters: 40 for the first 30 bytes and 3 for the
        // last two.
        EXPECT_EQ(id.size(), 43U);
        const auto bytes = crypto_base64url_decode(id);
        ASSERT_TRUE(bytes) << id;
        EXPECT_EQ(bytes->size(), 32U);
    }
}

}  // namespace
}  // namespace velmir::agent::engine_client
