// PKCS#8 documents of any shape: refused as KeyRejected or turned into a 91-byte key record.
#include <cstdint>
#include <cstdlib>

#include "base/p256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto der = velmir::p256_spki_der({data, size});
    if (der && der.value().size() != velmir::kP256SpkiDerSize) std::abort();
    if (!der && der.error() != velmir::CryptoError::KeyRejected) std::abort();
    return 0;
}
