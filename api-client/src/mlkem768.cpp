/*
 * Wraps the PQClean ML-KEM-768 functions, supplying their randomness from OpenSSL. When a draw
 * fails, the wrapped function is not called and the outputs stay untouched.
 */
#include "mlkem768.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

extern "C" {
#include "ml-kem-768/clean/kem.h"
}

namespace velmir::api::detail {
namespace {

constexpr std::uint16_t kModulus = 3329;
// Three polynomials of 256 coefficients, 12 bits each, precede the 32-byte seed.
constexpr std::size_t kEncodedVectorBytes = 3 * 384;

}  // namespace

bool mlkem768_keypair(std::uint8_t* public_key, std::uint8_t* secret_key) {
    std::array<std::uint8_t, 64> coins{};
    const bool drawn = RAND_bytes(coins.data(), static_cast<int>(coins.size())) == 1;
    if (drawn) {
        PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(public_key, secret_key, coins.data());
    }
    // Runs on both paths, since the coins determine the secret. OPENSSL_cleanse is used because a
    // plain memset on a dying buffer may be optimised away.
    OPENSSL_cleanse(coins.data(), coins.size());
    return drawn;
}

bool mlkem768_public_key_is_valid(const std::uint8_t* public_key) {
    // Three bytes hold two 12-bit coefficients, low bits first. Bytes 00 0D give a first value of
    // 0xD00 = 3328, which passes; 01 0D give 0xD01 = 3329, which is refused.
    for (std::size_t i = 0; i < kEncodedVectorBytes; i += 3) {
        const auto b0 = public_key[i];
        const auto b1 = public_key[i + 1];
        const auto b2 = public_key[i + 2];
        const auto first = static_cast<std::uint16_t>(b0 | ((b1 & 0x0F) << 8));
        const auto second = static_cast<std::uint16_t>((b1 >> 4) | (b2 << 4));
        if (first >= kModulus || second >= kModulus) {
            return false;
        }
    }
    return true;
}

bool mlkem768_encapsulate(std::uint8_t* ciphertext, std::uint8_t* shared_secret,
                          const std::uint8_t* public_key) {
    if (!mlkem768_public_key_is_valid(public_key)) {
        return false;
    }
    std::array<std::uint8_t, 32> coins{};
    const bool drawn = RAND_bytes(coins.data(), static_cast<int>(coins.size())) == 1;
    if (drawn) {
        PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(ciphertext, shared_secret, public_key,
                                                     coins.data());
    }
    OPENSSL_cleanse(coins.data(), coins.size());
    return drawn;
}

// There is no failure result: ML-KEM answers a tampered ciphertext with an unrelated secret, so
// the mismatch shows up only later.
void mlkem768_decapsulate(std::uint8_t* shared_secret, const std::uint8_t* ciphertext,
                          const std::uint8_t* secret_key) {
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(shared_secret, ciphertext, secret_key);
}

}  // namespace velmir::api::detail
