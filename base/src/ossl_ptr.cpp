/*
 * Defines the deleters behind the owning OpenSSL pointers, each handing its object to the
 * library's matching free function.
 */
#include "base/ossl_ptr.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace velmir {

// Defines the call operator of one OsslFree specialisation, which must already be declared; a new
// type needs both that declaration and a line below.
#define VELMIR_OSSL_FREE_WITH(Type, free_function)                 \
    void OsslFree<Type>::operator()(Type* object) const noexcept { \
        free_function(object);                                     \
    }

// BIGNUM and EC_POINT use the clearing variants, which wipe the memory first, since they may hold
// secrets. For reference-counted types such as EVP_PKEY, SSL_CTX and X509 the call drops one
// reference. BIO_free releases a single BIO, not a chain, and sk_SSL_CIPHER_free releases the
// stack but not the ciphers it points to.
VELMIR_OSSL_FREE_WITH(ASN1_STRING, ASN1_STRING_free)
VELMIR_OSSL_FREE_WITH(BIGNUM, BN_clear_free)
VELMIR_OSSL_FREE_WITH(BIO, BIO_free)
VELMIR_OSSL_FREE_WITH(BN_CTX, BN_CTX_free)
VELMIR_OSSL_FREE_WITH(CMS_ContentInfo, CMS_ContentInfo_free)
VELMIR_OSSL_FREE_WITH(EC_GROUP, EC_GROUP_free)
VELMIR_OSSL_FREE_WITH(EC_POINT, EC_POINT_clear_free)
VELMIR_OSSL_FREE_WITH(ECDSA_SIG, ECDSA_SIG_free)
VELMIR_OSSL_FREE_WITH(EVP_CIPHER, EVP_CIPHER_free)
VELMIR_OSSL_FREE_WITH(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free)
VELMIR_OSSL_FREE_WITH(EVP_KDF, EVP_KDF_free)
VELMIR_OSSL_FREE_WITH(EVP_KDF_CTX, EVP_KDF_CTX_free)
VELMIR_OSSL_FREE_WITH(EVP_MD, EVP_MD_free)
VELMIR_OSSL_FREE_WITH(EVP_MD_CTX, EVP_MD_CTX_free)
VELMIR_OSSL_FREE_WITH(EVP_PKEY, EVP_PKEY_free)
VELMIR_OSSL_FREE_WITH(EVP_PKEY_CTX, EVP_PKEY_CTX_free)
VELMIR_OSSL_FREE_WITH(OSSL_LIB_CTX, OSSL_LIB_CTX_free)
VELMIR_OSSL_FREE_WITH(PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free)
VELMIR_OSSL_FREE_WITH(SSL, SSL_free)
VELMIR_OSSL_FREE_WITH(SSL_CTX, SSL_CTX_free)
VELMIR_OSSL_FREE_WITH(stack_st_SSL_CIPHER, sk_SSL_CIPHER_free)
VELMIR_OSSL_FREE_WITH(X509, X509_free)
VELMIR_OSSL_FREE_WITH(X509_EXTENSION, X509_EXTENSION_free)
VELMIR_OSSL_FREE_WITH(X509_NAME, X509_NAME_free)
VELMIR_OSSL_FREE_WITH(X509_REQ, X509_REQ_free)

#undef VELMIR_OSSL_FREE_WITH

void OsslMemoryFree::operator()(void* memory) const noexcept {
    // For buffers the library allocated itself, such as DER output; plain free() need not match
    // its allocator.
    OPENSSL_free(memory);
}

}  // namespace velmir
