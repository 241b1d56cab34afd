// The ML-KEM library keeps its intermediate values in its own stack frames: the secret vector and
// noise seed of a new key, the shared secret of an encapsulation or decapsulation. These tests
// paint the stack below a probe, run one operation, and read what the operation left there.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "deterministic.hpp"
#include "key-provider/mlkem.hpp"
#include "mlkem_backend.hpp"

namespace velmir::key_provider {
namespace {

// Deeper than any operation goes, even with the sanitizers' red zones.
constexpr std::size_t kProbeBytes = 256 * 1024;
constexpr unsigned char kPaint = 0xA7;

// Paints an area that ends close to the caller's stack pointer and gives its address as a number:
// the area is dead once this returns, on purpose, and only copy_stack reads it again.
[[gnu::noinline, gnu::no_sanitize_address]] void paint_stack(std::uintptr_t& address) {
    volatile unsigned char area[kProbeBytes];
    for (std::size_t i = 0; i < kProbeBytes; ++i) area[i] = kPaint;
    address = reinterpret_cast<std::uintptr_t>(&area[0]);
}

// A plain loop: no call may run between the operation and the copy, or its frames would
// overwrite what the operation left.
[[gnu::noinline, gnu::no_sanitize_address]] void copy_stack(std::uintptr_t area,
                                                            unsigned char* out) {
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(area);
    for (std::size_t i = 0; i < kProbeBytes; ++i) out[i] = bytes[i];
}

// The dead stack below the caller after `operation` returned, lowest address first.
[[gnu::noinline]] std::vector<unsigned char> stack_left_by(const std::function<void()>& operation) {
    std::vector<unsigned char> left(kProbeBytes);
    std::uintptr_t area = 0;
    paint_stack(area);
    operation();
    copy_stack(area, left.data());
    return left;
}

// How far below the caller the operation wrote: from the lowest byte that lost its paint.
std::size_t depth_of(const std::vector<unsigned char>& left) {
    const auto first =
        std::find_if(left.begin(), left.end(), [](unsigned char b) { return b != kPaint; });
    return static_cast<std::size_t>(left.end() - first);
}

bool holds(const std::vector<unsigned char>& left, std::span<const std::uint8_t> secret) {
    return std::search(left.begin(), left.end(), secret.begin(), secret.end()) != left.end();
}

struct Suite {
    MlKemSuite suite;
    const MlKemBackend& backend;
    std::uint8_t k;  // module rank
};

std::vector<Suite> suites() {
    return {{MlKemSuite::MlKem768, mlkem768_backend(), 3},
            {MlKemSuite::MlKem1024, mlkem1024_backend(), 4}};
}

// The key generation's noise seed: the second half of SHA3-512(d || k).
std::array<std::uint8_t, 32> noise_seed(std::span<const std::uint8_t> d, std::uint8_t k) {
    std::array<std::uint8_t, 33> input{};
    std::copy(d.begin(), d.begin() + 32, input.begin());
    input[32] = k;
    std::array<std::uint8_t, 64> g{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), g.data(), &length, EVP_sha3_512(), nullptr),
              1);
    std::array<std::uint8_t, 32> seed{};
    std::copy(g.begin() + 32, g.end(), seed.begin());
    return seed;
}

// The first sixteen coefficients of the secret vector as the library holds them: 16-bit values,
// either centred around zero or in 0..q-1, read from the key's 12-bit packing.
std::array<std::array<std::uint8_t, 32>, 2> secret_vector_start(std::span<const std::uint8_t> sk) {
    constexpr int q = 3329;
    std::array<std::array<std::uint8_t, 32>, 2> forms{};
    for (std::size_t i = 0; i < 8; ++i) {
        const int a = sk[3 * i] | ((sk[3 * i + 1] & 0x0F) << 8);
        const int b = (sk[3 * i + 1] >> 4) | (sk[3 * i + 2] << 4);
        for (int form = 0; form < 2; ++form) {
            for (const auto& [value, slot] : {std::pair{a, 2 * i}, std::pair{b, 2 * i + 1}}) {
                const auto v =
                    static_cast<std::int16_t>(form == 0 && value > q / 2 ? value - q : value);
                std::memcpy(&forms[static_cast<std::size_t>(form)][2 * slot], &v, 2);
            }
        }
    }
    return forms;
}

// Each call of the library must fit the area that is scrubbed after it.
TEST(MlKemStack, EveryLibraryCallFitsTheScrubbedArea) {
    for (const Suite& s : suites()) {
        const MlKemSizes sizes = mlkem_sizes(s.suite);
        std::vector<std::uint8_t> pk(sizes.public_key), sk(sizes.secret_key), ct(sizes.ciphertext);
        std::array<std::uint8_t, 64> coins{};
        std::array<std::uint8_t, 32> ss{};
        const std::size_t keygen = depth_of(stack_left_by(
            [&] { ASSERT_EQ(s.backend.keypair_derand(pk.data(), sk.data(), coins.data()), 0); }));
        const std::size_t enc = depth_of(stack_left_by([&] {
            ASSERT_EQ(s.backend.enc_derand(ct.data(), ss.data(), pk.data(), coins.data()), 0);
        }));
        const std::size_t dec = depth_of(
            stack_left_by([&] { ASSERT_EQ(s.backend.dec(ss.data(), ct.data(), sk.data()), 0); }));
        RecordProperty("keygen" + std::to_string(s.k), static_cast<int>(keygen));
        RecordProperty("enc" + std::to_string(s.k), static_cast<int>(enc));
        RecordProperty("dec" + std::to_string(s.k), static_cast<int>(dec));
        EXPECT_LT(std::max({keygen, enc, dec}), kPqcleanStackScrubBytes)
            << "k=" << int{s.k} << ": key generation " << keygen << ", encapsulation " << enc
            << ", decapsulation " << dec << " bytes";
        // The probe itself works: each call went deeper than a few frames.
        EXPECT_GT(std::min({keygen, enc, dec}), 4096U);
    }
}

TEST(MlKemStack, NoSecretOutlivesTheCall) {
    for (const Suite& s : suites()) {
        SCOPED_TRACE(::testing::Message() << "k=" << int{s.k});
        auto secret_key = alloc_locked(mlkem_sizes(s.suite).secret_key);
        ASSERT_TRUE(secret_key);
        std::array<std::uint8_t, 64> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(i * 29 + 3);
        CryptoResult<Bytes> public_key = CryptoError::KemFailed;
        const auto after_keygen = stack_left_by([&] {
            public_key =
                deterministic::mlkem_generate_key_pair_from_seed(s.suite, seed, secret_key.value());
        });
        ASSERT_TRUE(public_key);
        EXPECT_FALSE(holds(after_keygen, noise_seed(seed, s.k))) << "noise seed of a new key";
        for (const auto& form : secret_vector_start(secret_key.value().locked_secret_bytes())) {
            EXPECT_FALSE(holds(after_keygen, form)) << "secret vector of a new key";
        }

        CryptoResult<MlKemEncapsulation> sent = CryptoError::KemFailed;
        const auto after_enc =
            stack_left_by([&] { sent = mlkem_encapsulate(s.suite, public_key.value()); });
        ASSERT_TRUE(sent);
        EXPECT_FALSE(holds(after_enc, sent.value().shared_secret)) << "encapsulated secret";

        CryptoResult<SecureBytes> received = CryptoError::KemFailed;
        const auto after_dec = stack_left_by([&] {
            received = mlkem_decapsulate(s.suite, secret_key.value().locked_secret_bytes(),
                                         sent.value().ciphertext);
        });
        ASSERT_TRUE(received);
        ASSERT_EQ(received.value(), sent.value().shared_secret);
        EXPECT_FALSE(holds(after_dec, received.value())) << "decapsulated secret";
    }
}

}  // namespace
}  // namespace velmir::key_provider
