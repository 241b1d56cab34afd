/*
 * Computes SHA-256 digests, either of one run of bytes in a single call or of several parts fed in
 * turn to one OpenSSL context.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/ossl_ptr.hpp"

namespace velmir {

Sha256Digest sha256(ByteView bytes) {
    Sha256Digest digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

std::optional<Sha256Digest> sha256_of_parts(std::span<const ByteView> parts) {
    // Fetched once: an implicit fetch on every call is a search of the provider's tables.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const OsslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (algorithm == nullptr || !context ||
        EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1) {
        return std::nullopt;
    }
    // Nothing marks where one part ends, so "ab" then "c" hashes the same as "a" then "bc"; a
    // caller who needs the boundaries told apart must encode them in the parts.
    for (const ByteView part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) return std::nullopt;
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace velmir
