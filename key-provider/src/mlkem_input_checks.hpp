#pragma once

#include "key-provider/mlkem.hpp"

namespace velmir::key_provider {

// FIPS 203 section 7.2: every 12-bit coefficient of the encapsulation key decodes below q.
bool mlkem_encapsulation_key_is_reduced(ByteView public_key);

// FIPS 203 section 7.3: the SHA3-256 of the embedded encapsulation key equals the stored hash.
// The caller has checked the secret key's length for `suite`.
bool mlkem_decapsulation_key_hash_matches(MlKemSuite suite, ByteView secret_key);

}  // namespace velmir::key_provider
