#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "test_certificate.hpp"

namespace velmir::api::test {

// The key's private half as PKCS#8 DER, the form the engine keeps its client key in.
inline std::vector<std::uint8_t> pkcs8_of(const TestKey& key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    std::vector<std::uint8_t> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

}  // namespace velmir::api::test
