/*
 * Parses one DER certificate into a library object and re-encodes the public key it carries; the
 * key function goes through the parser, so bad or trailing bytes are refused there too.
 */
#include "certificate_der.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace velmir::api::detail {

OsslPtr<X509> read_x509_der(std::span<const std::uint8_t> der) {
    const unsigned char* cursor = der.data();
    OsslPtr<X509> certificate{d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))};
    // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means extra
    // bytes follow.
    if (certificate == nullptr || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return certificate;
}

std::optional<std::vector<std::uint8_t>> certificate_public_key_der(
    std::span<const std::uint8_t> der) {
    const OsslPtr<X509> certificate = read_x509_der(der);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    // Left null so that the encoder allocates the buffer, which is freed once copied.
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(spki, spki + length);
    OPENSSL_free(spki);
    return out;
}

}  // namespace velmir::api::detail
