// A generator that refuses to draw: every primitive that needs randomness must fail with its
// kind instead of going on with predictable bytes.
#define OPENSSL_SUPPRESS_DEPRECATED  // the replaceable generator method is the only way to fail it
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "base/aes_gcm.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/locked_buffer.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::key_provider {
namespace {

int refuse(unsigned char*, int) {
    return 0;
}
int refuse_status() {
    return 0;
}

const RAND_METHOD kRefusingGenerator = {nullptr, refuse, nullptr, nullptr, refuse, refuse_status};

class RefusingGenerator : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(RAND_set_rand_method(&kRefusingGenerator), 1); }
    void TearDown() override { RAND_set_rand_method(nullptr); }
};

TEST_F(RefusingGenerator, EveryDrawingPrimitiveFailsWithItsKind) {
    EXPECT_EQ(new_device_id().error(), CryptoError::RandomFailed);
    EXPECT_EQ(random_locked_key().error(), KeyProviderError(CryptoError::RandomFailed));
    EXPECT_EQ(aes_gcm_seal(Bytes(32, 1), {}, Bytes(8, 2)).error(), CryptoError::RandomFailed);

    auto sk = alloc_locked(mlkem_sizes(MlKemSuite::MlKem768).secret_key);
    ASSERT_TRUE(sk);
    EXPECT_EQ(mlkem_generate_key_pair(MlKemSuite::MlKem768, sk.value()).error(),
              CryptoError::KemFailed);
    EXPECT_EQ(mlkem_encapsulate(MlKemSuite::MlKem768, Bytes(1184, 0)).error(),
              CryptoError::KemFailed);
}

struct CheckedFirstCase {
    const char* what;
    CryptoError (*call)();
    CryptoError expected;
};

// Every input check comes before the draw, so a faulty input reports its own kind even when the
// generator would also fail.
TEST_F(RefusingGenerator, InputChecksComeBeforeTheDraw) {
    const CheckedFirstCase cases[] = {
        {"seal under a 31-byte key",
         [] { return aes_gcm_seal(Bytes(31, 1), {}, Bytes(8, 2)).error(); },
         CryptoError::InvalidInput},
        {"key pair into a 1024-sized buffer for 768",
         [] {
             auto sk = alloc_locked(mlkem_sizes(MlKemSuite::MlKem1024).secret_key);
             return mlkem_generate_key_pair(MlKemSuite::MlKem768, sk.value()).error();
         },
         CryptoError::InvalidInput},
        {"encapsulation to a short key",
         [] { return mlkem_encapsulate(MlKemSuite::MlKem1024, Bytes(1184, 0)).error(); },
         CryptoError::InvalidInput},
        {"encapsulation to a key with a coefficient of q",
         [] {
             Bytes key(1184, 0);
             key[0] = 0x01;  // 0xD01 = 3329 in the first 12-bit coefficient
             key[1] = 0x0D;
             return mlkem_encapsulate(MlKemSuite::MlKem768, key).error();
         },
         CryptoError::KeyRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
}

}  // namespace
}  // namespace velmir::key_provider
