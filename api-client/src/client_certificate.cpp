#include "client_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tls_library_context.hpp"

namespace velmir::api::detail {
namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// Every CERTIFICATE block in order; other labels are passed over. Empty on any PEM error.
std::vector<Certificate> read_certificate_blocks(std::string_view pem) {
    std::vector<Certificate> chain;
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return chain;
    }
    std::unique_ptr<BIO, BioFree> bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    if (bio == nullptr) {
        return chain;
    }
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            const unsigned long error = ERR_peek_last_error();
            const bool clean_end =
                ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
            if (!clean_end) {
                chain.clear();
            }
            break;
        }
        bool good = true;
        if (std::strcmp(name, PEM_STRING_X509) == 0) {
            const unsigned char* cursor = data;
            Certificate certificate{d2i_X509(nullptr, &cursor, length)};
            good = certificate != nullptr && cursor == data + length;
            chain.push_back(std::move(certificate));
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!good) {
            chain.clear();
            break;
        }
    }
    ERR_clear_error();
    return chain;
}

}  // namespace

ApiResult<void> use_client_certificate(SSL_CTX* context, std::string_view certificate_pem,
                                       std::span<const std::uint8_t> private_key_pkcs8) {
    std::vector<Certificate> chain = read_certificate_blocks(certificate_pem);
    if (chain.empty()) {
        return ApiErrorKind::ClientCertificate;
    }
    const unsigned char* cursor = private_key_pkcs8.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info{
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(private_key_pkcs8.size()))};
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    if (info != nullptr && cursor == private_key_pkcs8.data() + private_key_pkcs8.size()) {
        key.reset(EVP_PKCS82PKEY_ex(info.get(), tls_library_context(), nullptr));
    }
    bool ok = key != nullptr && SSL_CTX_use_certificate(context, chain.front().get()) == 1;
    for (std::size_t i = 1; ok && i < chain.size(); ++i) {
        ok = SSL_CTX_add1_chain_cert(context, chain[i].get()) == 1;
    }
    ok = ok && SSL_CTX_use_PrivateKey(context, key.get()) == 1 &&
         SSL_CTX_check_private_key(context) == 1;
    ERR_clear_error();
    return ok ? ApiResult<void>{} : ApiResult<void>{ApiErrorKind::ClientCertificate};
}

}  // namespace velmir::api::detail
