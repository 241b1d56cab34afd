#pragma once

// The deterministic cores behind the randomised primitives. The primitives draw their randomness
// themselves and pass it in here; known-answer tests feed fixed values through the same path.
// Nothing else calls these. (AES-GCM's own core sits beside it in base.)

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "key-provider/locked_buffer.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::key_provider::deterministic {

// `seed` is d || z (64 bytes).
CryptoResult<Bytes> mlkem_generate_key_pair_from_seed(MlKemSuite suite, ByteView seed,
                                                      LockedBuffer& secret_key);

// `message` is the 32-byte m of the encapsulation.
CryptoResult<MlKemEncapsulation> mlkem_encapsulate_with_message(MlKemSuite suite,
                                                                ByteView public_key,
                                                                ByteView message);

}  // namespace velmir::key_provider::deterministic
