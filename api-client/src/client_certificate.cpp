/*
 * Loads a device's certificate chain and private key into a TLS context. The PEM text is split
 * into DER blocks and each is parsed; the first becomes the context's own certificate and the
 * others its chain, then the PKCS#8 key is decoded and matched against it.
 */
#include "client_certificate.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "base/ossl_ptr.hpp"
#include "certificate_der.hpp"
#include "pem_certificates.hpp"
#include "tls_library_context.hpp"

namespace velmir::api::detail {
namespace {

// Every CERTIFICATE block in order, each one certificate; empty on any PEM or certificate error.
std::vector<OsslPtr<X509>> read_certificate_blocks(std::string_view pem) {
    std::vector<OsslPtr<X509>> chain;
    const auto blocks = read_pem_certificates(pem);
    if (!blocks) {
        return chain;
    }
    for (const auto& der : *blocks) {
        OsslPtr<X509> certificate = read_x509_der(der);
        if (certificate == nullptr) {
            // Dropping what was read so far makes one bad block fail the whole text instead of
            // leaving a shortened chain.
            chain.clear();
            break;
        }
        chain.push_back(std::move(certificate));
    }
    return chain;
}

}  // namespace

ApiResult<void> use_client_certificate(SSL_CTX* context, std::string_view certificate_pem,
                                       std::span<const std::uint8_t> private_key_pkcs8) {
    std::vector<OsslPtr<X509>> chain = read_certificate_blocks(certificate_pem);
    if (chain.empty()) {
        return ApiErrorKind::ClientCertificate;
    }
    const unsigned char* cursor = private_key_pkcs8.data();
    OsslPtr<PKCS8_PRIV_KEY_INFO> info{
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(private_key_pkcs8.size()))};
    OsslPtr<EVP_PKEY> key;
    // With unreadable input or bytes after the key, key stays null and the steps below are
    // skipped.
    if (info != nullptr && cursor == private_key_pkcs8.data() + private_key_pkcs8.size()) {
        key.reset(EVP_PKCS82PKEY_ex(info.get(), tls_library_context(), nullptr));
    }
    bool ok = key != nullptr && SSL_CTX_use_certificate(context, chain.front().get()) == 1;
    for (std::size_t i = 1; ok && i < chain.size(); ++i) {
        // add1 takes its own reference, so the chain vector can still release its certificates on
        // return.
        ok = SSL_CTX_add1_chain_cert(context, chain[i].get()) == 1;
    }
    ok = ok && SSL_CTX_use_PrivateKey(context, key.get()) == 1 &&
         SSL_CTX_check_private_key(context) == 1;
    ERR_clear_error();
    return ok ? ApiResult<void>{} : ApiResult<void>{ApiErrorKind::ClientCertificate};
}

}  // namespace velmir::api::detail
