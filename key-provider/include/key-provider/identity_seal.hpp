#pragma once
// The byte format of "identity.sealed": the public parts of the device identity in clear, its
// ML-KEM secret key under AES-256-GCM with a data key that a custody provider wrapped.

#include <cstdint>
#include <string_view>

#include "base/aes_gcm.hpp"
#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/key_provider_error.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::key_provider {

inline constexpr std::string_view kIdentitySealLabel = "UBETOI-ZLNG-j0";
inline constexpr std::string_view kIdentityAadLabel = "VELMIR-SEAL-AAD-v1";

// The fields in file order. From the parser they are views into its input; nothing is copied.
struct IdentitySealFields {
    CustodyKind custody;
    MlKemSuite suite;
    std::string_view device_id;
    ByteView public_key;
    ByteView wrapped_key;
    ByteView nonce;
    ByteView ciphertext;
    ByteView tag;
};

// InvalidInput when a field is 2^32 bytes or longer.
CryptoResult<Bytes> encode_identity_seal(const IdentitySealFields& fields);

// Malformed unless every field has its fixed length and rule, and the tag ends the bytes.
KeyResult<IdentitySealFields> parse_identity_seal(ByteView bytes);

// Binds the custody and suite bytes, the device id and the public key to the secret key.
CryptoResult<Bytes> identity_seal_aad(CustodyKind custody, MlKemSuite suite,
                                      std::string_view device_id, ByteView public_key);

}  // namespace velmir::key_provider
