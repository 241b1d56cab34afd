#include "key-provider/p256.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <climits>
#include <cstring>

#include "base/ossl_ptr.hpp"

namespace velmir::key_provider {
namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes, 0 unused bits) }.
constexpr std::array<std::uint8_t, 26> kSpkiHeader = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kPointSize = 65;

OsslPtr<EVP_PKEY> parse_pkcs8(ByteView document) {
    const unsigned char* cursor = document.data();
    const OsslPtr<PKCS8_PRIV_KEY_INFO> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(document.size())));
    if (!info || cursor != document.data() + document.size()) return nullptr;
    return OsslPtr<EVP_PKEY>(EVP_PKCS82PKEY(info.get()));
}

bool is_p256(EVP_PKEY* key) {
    char group[32] = {};
    std::size_t group_length = 0;
    return EVP_PKEY_is_a(key, "EC") == 1 &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          &group_length) == 1 &&
           std::strcmp(group, "prime256v1") == 0;
}

// The full key check: the point is on the curve and matches the private scalar.
bool passes_key_check(EVP_PKEY* key) {
    const OsslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

}  // namespace

CryptoResult<Bytes> p256_spki_der(ByteView pkcs8) {
    if (pkcs8.size() > static_cast<std::size_t>(LONG_MAX)) return CryptoError::KeyRejected;
    const auto key = parse_pkcs8(pkcs8);
    if (!key || !is_p256(key.get()) || !passes_key_check(key.get())) {
        return CryptoError::KeyRejected;
    }
    std::array<std::uint8_t, kPointSize> point{};
    std::size_t point_length = 0;
    char uncompressed[] = "uncompressed";
    if (EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       uncompressed) != 1 ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                        point.size(), &point_length) != 1 ||
        point_length != kPointSize || point[0] != 0x04) {
        return CryptoError::KeyRejected;
    }
    Bytes der(kSpkiHeader.begin(), kSpkiHeader.end());
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

}  // namespace velmir::key_provider
