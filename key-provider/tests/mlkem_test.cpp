#include "key-provider/mlkem.hpp"

#include <gtest/gtest.h>

#include <string>

#include "deterministic.hpp"
#include "wycheproof.hpp"

namespace velmir::key_provider {
namespace {

using test::hex_field;

struct SuiteCase {
    MlKemSuite suite;
    std::string name;
};

class MlKem : public ::testing::TestWithParam<SuiteCase> {
  protected:
    MlKemSuite suite() const { return GetParam().suite; }
    MlKemSizes sizes() const { return mlkem_sizes(suite()); }
    nlohmann::json vectors(const std::string& kind) const {
        return test::load_wycheproof("mlkem_" + GetParam().name + kind);
    }
    LockedBuffer secret_key_buffer() const {
        auto buffer = alloc_locked(sizes().secret_key);
        EXPECT_TRUE(buffer);
        return std::move(buffer.value());
    }
};

Bytes bytes_of(const SecureBytes& secret) {
    return Bytes(secret.begin(), secret.end());
}

Bytes bytes_of(const LockedBuffer& buffer) {
    const auto view = buffer.locked_secret_bytes();
    return Bytes(view.begin(), view.end());
}

template <class Fn>
int for_each_test(const nlohmann::json& doc, Fn&& fn) {
    int seen = 0;
    for (const auto& group : doc.at("testGroups")) {
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE(t.at("tcId").get<int>());
            fn(t);
            ++seen;
        }
    }
    return seen;
}

TEST_P(MlKem, KeyGenerationFromTheSeedGivesTheVectorKeys) {
    const int seen = for_each_test(vectors("_keygen_seed_test.json"), [&](const auto& t) {
        LockedBuffer sk = secret_key_buffer();
        const auto pk =
            deterministic::mlkem_generate_key_pair_from_seed(suite(), hex_field(t, "seed"), sk);
        ASSERT_TRUE(pk);
        EXPECT_EQ(pk.value(), hex_field(t, "ek"));
        EXPECT_EQ(bytes_of(sk), hex_field(t, "dk"));
    });
    EXPECT_EQ(seen, 100);
}

TEST_P(MlKem, EncapsulationWithAGivenMessageAndTheModulusCheck) {
    int overflow_cases = 0;
    for_each_test(vectors("_encaps_test.json"), [&](const auto& t) {
        const Bytes ek = hex_field(t, "ek");
        const auto out =
            deterministic::mlkem_encapsulate_with_message(suite(), ek, hex_field(t, "m"));
        if (t.at("result") == "valid") {
            ASSERT_TRUE(out);
            EXPECT_EQ(out.value().ciphertext, hex_field(t, "c"));
            EXPECT_EQ(bytes_of(out.value().shared_secret), hex_field(t, "K"));
            return;
        }
        ASSERT_FALSE(out);
        const bool right_length = ek.size() == sizes().public_key;
        EXPECT_EQ(out.error(), right_length ? CryptoError::KeyRejected : CryptoError::InvalidInput);
        if (right_length) {
            // The randomised entry point refuses the same keys.
            EXPECT_EQ(mlkem_encapsulate(suite(), ek).error(), CryptoError::KeyRejected);
        }
        const auto& flags = t.at("flags");
        if (std::find(flags.begin(), flags.end(), "ModulusOverflow") != flags.end()) {
            ++overflow_cases;
            EXPECT_EQ(out.error(), CryptoError::KeyRejected);
        }
    });
    EXPECT_GT(overflow_cases, 0);
}

TEST_P(MlKem, DecapsulationWithExpandedKeysRefusesMalformedKeysAndCiphertexts) {
    for_each_test(vectors("_semi_expanded_decaps_test.json"), [&](const auto& t) {
        const Bytes dk = hex_field(t, "dk"), c = hex_field(t, "c");
        const auto ss = mlkem_decapsulate(suite(), dk, c);
        if (t.at("result") == "valid") {
            ASSERT_TRUE(ss);
            EXPECT_EQ(bytes_of(ss.value()), hex_field(t, "K"));
            return;
        }
        ASSERT_FALSE(ss);
        const bool right_lengths =
            dk.size() == sizes().secret_key && c.size() == sizes().ciphertext;
        EXPECT_EQ(ss.error(), right_lengths ? CryptoError::KeyRejected : CryptoError::InvalidInput);
    });
}

TEST_P(MlKem, SeedToKeysToDecapsulation) {
    for_each_test(vectors("_test.json"), [&](const auto& t) {
        const Bytes seed = hex_field(t, "seed"), c = hex_field(t, "c");
        LockedBuffer sk = secret_key_buffer();
        const auto pk = deterministic::mlkem_generate_key_pair_from_seed(suite(), seed, sk);
        const bool valid = t.at("result") == "valid";
        if (!pk) {
            EXPECT_FALSE(valid);
            EXPECT_EQ(pk.error(), CryptoError::InvalidInput);
            EXPECT_NE(seed.size(), 64u);
            return;
        }
        EXPECT_EQ(pk.value(), hex_field(t, "ek"));
        const auto ss = mlkem_decapsulate(suite(), sk.locked_secret_bytes(), c);
        ASSERT_EQ(ss.ok(), valid);
        if (valid) {
            EXPECT_EQ(bytes_of(ss.value()), hex_field(t, "K"));
        } else {
            EXPECT_EQ(ss.error(), CryptoError::InvalidInput);
        }
    });
}

TEST_P(MlKem, FreshKeysAgreeOnTheSharedSecret) {
    LockedBuffer sk = secret_key_buffer();
    const auto pk = mlkem_generate_key_pair(suite(), sk);
    ASSERT_TRUE(pk);
    ASSERT_EQ(pk.value().size(), sizes().public_key);
    const auto sent = mlkem_encapsulate(suite(), pk.value());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent.value().ciphertext.size(), sizes().ciphertext);
    const auto received =
        mlkem_decapsulate(suite(), sk.locked_secret_bytes(), sent.value().ciphertext);
    ASSERT_TRUE(received);
    EXPECT_EQ(received.value(), sent.value().shared_secret);

    LockedBuffer other = secret_key_buffer();
    ASSERT_TRUE(mlkem_generate_key_pair(suite(), other));
    EXPECT_FALSE(other.locked_secret_equal(sk.locked_secret_bytes()));
}

TEST_P(MlKem, SizesOfTheOtherSuiteAreInvalidInput) {
    const MlKemSuite other =
        suite() == MlKemSuite::MlKem768 ? MlKemSuite::MlKem1024 : MlKemSuite::MlKem768;
    const MlKemSizes wrong = mlkem_sizes(other);
    EXPECT_EQ(mlkem_encapsulate(suite(), Bytes(wrong.public_key)).error(),
              CryptoError::InvalidInput);
    EXPECT_EQ(
        mlkem_decapsulate(suite(), Bytes(sizes().secret_key), Bytes(wrong.ciphertext)).error(),
        CryptoError::InvalidInput);
    EXPECT_EQ(
        mlkem_decapsulate(suite(), Bytes(wrong.secret_key), Bytes(sizes().ciphertext)).error(),
        CryptoError::InvalidInput);
    auto wrong_buffer = alloc_locked(wrong.secret_key);
    ASSERT_TRUE(wrong_buffer);
    EXPECT_EQ(mlkem_generate_key_pair(suite(), wrong_buffer.value()).error(),
              CryptoError::InvalidInput);
}

INSTANTIATE_TEST_SUITE_P(BothSuites, MlKem,
                         ::testing::Values(SuiteCase{MlKemSuite::MlKem768, "768"},
                                           SuiteCase{MlKemSuite::MlKem1024, "1024"}),
                         [](const auto& suite_info) { return "MlKem" + suite_info.param.name; });

}  // namespace
}  // namespace velmir::key_provider
