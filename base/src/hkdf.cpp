#include "base/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/ossl_ptr.hpp"
#include "base/secure_bytes.hpp"

namespace velmir {
namespace {

EVP_KDF* hkdf() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// The library takes non-const pointers in its parameter records but only reads them, and it
// treats a null pointer as an absent value even when the length is 0.
void* readable(ByteView bytes) {
    static std::uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

CryptoResult<void> hkdf_sha256(ByteView input_key_material, ByteView salt, ByteView info,
                               std::span<std::uint8_t> out) {
    if (out.size() > kHkdfSha256MaxOutput) return CryptoError::HkdfFailed;
    if (out.empty()) return {};
    const OsslPtr<EVP_KDF_CTX> ctx(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr);
    if (!ctx) return CryptoError::HkdfFailed;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readable(input_key_material),
                                          input_key_material.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readable(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readable(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        secure_wipe(out);
        return CryptoError::HkdfFailed;
    }
    return {};
}

}  // namespace velmir
