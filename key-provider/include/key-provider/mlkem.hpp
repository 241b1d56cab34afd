#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "base/secure_bytes.hpp"
#include "key-provider/locked_buffer.hpp"

namespace velmir::key_provider {

// The byte stored with an identity; the same value is used in memory.
enum class MlKemSuite : std::uint8_t {
    MlKem768 = 1,
    MlKem1024 = 2,
};

// "ML-KEM-768" or "ML-KEM-1024", as reports and settings name the suite.
constexpr std::string_view mlkem_suite_name(MlKemSuite suite) {
    return suite == MlKemSuite::MlKem768 ? "ML-KEM-768" : "ML-KEM-1024";
}

struct MlKemSizes {
    std::size_t public_key;
    std::size_t secret_key;
    std::size_t ciphertext;
};

inline constexpr std::size_t kMlKemSharedSecretSize = 32;

// Sizes of the raw FIPS 203 encodings (the secret key is the expanded 2400/3168-byte form).
constexpr MlKemSizes mlkem_sizes(MlKemSuite suite) {
    return suite == MlKemSuite::MlKem768 ? MlKemSizes{1184, 2400, 1088}
                                         : MlKemSizes{1568, 3168, 1568};
}

struct MlKemEncapsulation {
    Bytes ciphertext;
    SecureBytes shared_secret;
};

// Writes the secret key into `secret_key`, whose length must be the suite's secret-key size,
// and returns the public key.
CryptoResult<Bytes> mlkem_generate_key_pair(MlKemSuite suite, LockedBuffer& secret_key);

// KeyRejected: a coefficient of the key is not below q.
CryptoResult<MlKemEncapsulation> mlkem_encapsulate(MlKemSuite suite, ByteView public_key);

// KeyRejected: the hash of the public key stored in the secret key does not match it.
CryptoResult<SecureBytes> mlkem_decapsulate(MlKemSuite suite, ByteView secret_key,
                                            ByteView ciphertext);

}  // namespace velmir::key_provider
