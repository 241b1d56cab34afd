#pragma once

#include <cstdint>

#include "key-provider/mlkem.hpp"

namespace velmir::keys {

// PQClean's deterministic entry points of one parameter set. Each set's headers define the same
// macros, so each lives in a source file of its own.
struct MlKemBackend {
    int (*keypair_derand)(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* coins);
    int (*enc_derand)(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                      const std::uint8_t* coins);
    int (*dec)(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t* sk);
};

const MlKemBackend& mlkem768_backend();
const MlKemBackend& mlkem1024_backend();

}  // namespace velmir::keys
