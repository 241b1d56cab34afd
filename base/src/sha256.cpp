#include "base/sha256.hpp"

#include <openssl/sha.h>

namespace velmir {

Sha256Digest sha256(ByteView bytes) {
    Sha256Digest digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

}  // namespace velmir
