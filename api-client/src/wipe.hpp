#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

namespace velmir::api::detail {

// Zero-fills the buffer over its whole capacity, then releases its storage.
inline void wipe_and_release(std::vector<std::uint8_t>& buffer) {
    OPENSSL_cleanse(buffer.data(), buffer.capacity());
    buffer.clear();
    buffer.shrink_to_fit();
}

}  // namespace velmir::api::detail
