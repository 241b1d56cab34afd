#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace velmir {

// Failure kinds of the crypto primitives; the byte values are fixed because the key-provider
// failures embed them unchanged.
enum class CryptoError : std::uint8_t {
    RandomFailed = 0,
    InvalidInput = 1,
    KeyRejected = 2,
    KemFailed = 3,
    HkdfFailed = 4,
    AeadFailed = 5,
    EnvelopeInvalid = 6,
};

template <class T>
using CryptoResult = Result<T, CryptoError>;

}  // namespace velmir
