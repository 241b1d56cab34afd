#include <openssl/crypto.h>

#include "key-provider/secure_bytes.hpp"

namespace velmir::keys {

void secure_wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace velmir::keys
