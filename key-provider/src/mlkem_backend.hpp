#pragma once

#include <cstdint>

#include "key-provider/mlkem.hpp"

namespace velmir::key_provider {

// PQClean's deterministic entry points of one parameter set. Each set's headers define the same
// macros, so each lives in a source file of its own.
struct MlKemBackend {
    int (*keypair_derand)(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* coins);
    int (*enc_derand)(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                      const std::uint8_t* coins);
    int (*dec)(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t* sk);
};

// PQClean leaves what it computed in its own stack frames: the secret vector and noise seed of a
// new key, the shared secret of an encapsulation or a decapsulation. Every call into it is
// followed by a wipe of this much stack below the caller; the deepest call uses well under half
// of it, even with the sanitizers' red zones (key-provider/tests/mlkem_stack_test.cpp measures).
inline constexpr std::size_t kPqcleanStackScrubBytes = 65536;

const MlKemBackend& mlkem768_backend();
const MlKemBackend& mlkem1024_backend();

}  // namespace velmir::key_provider
