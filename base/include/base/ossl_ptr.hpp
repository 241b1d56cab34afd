#pragma once
// The one owner of OpenSSL objects: OsslPtr<EVP_PKEY> and its kin, each type freed by the one
// deleter declared for it here. A type without a deleter does not compile.

#include <openssl/types.h>

#include <memory>

// Declared by headers this one keeps out of its users' way; the names are the library's own.
typedef struct X509_extension_st X509_EXTENSION;
typedef struct X509_req_st X509_REQ;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct ECDSA_SIG_st ECDSA_SIG;
typedef struct CMS_ContentInfo_st CMS_ContentInfo;
struct stack_st_SSL_CIPHER;

namespace velmir {

template <class T>
struct OsslFree;  // only the specialisations below exist

#define VELMIR_OSSL_FREE(Type)                        \
    template <>                                       \
    struct OsslFree<Type> {                           \
        void operator()(Type* object) const noexcept; \
    }

// ASN1_STRING also covers ASN1_INTEGER and ASN1_OCTET_STRING, which are the same type.
VELMIR_OSSL_FREE(ASN1_STRING);
VELMIR_OSSL_FREE(BIGNUM);  // cleared before it is freed: numbers may be secret scalars
VELMIR_OSSL_FREE(BIO);
VELMIR_OSSL_FREE(BN_CTX);
VELMIR_OSSL_FREE(CMS_ContentInfo);
VELMIR_OSSL_FREE(EC_GROUP);
VELMIR_OSSL_FREE(EC_POINT);  // cleared before it is freed
VELMIR_OSSL_FREE(ECDSA_SIG);
VELMIR_OSSL_FREE(EVP_CIPHER);
VELMIR_OSSL_FREE(EVP_CIPHER_CTX);
VELMIR_OSSL_FREE(EVP_KDF);
VELMIR_OSSL_FREE(EVP_KDF_CTX);
VELMIR_OSSL_FREE(EVP_MD);
VELMIR_OSSL_FREE(EVP_MD_CTX);
VELMIR_OSSL_FREE(EVP_PKEY);
VELMIR_OSSL_FREE(EVP_PKEY_CTX);
VELMIR_OSSL_FREE(OSSL_LIB_CTX);
VELMIR_OSSL_FREE(PKCS8_PRIV_KEY_INFO);
VELMIR_OSSL_FREE(SSL);
VELMIR_OSSL_FREE(SSL_CTX);
VELMIR_OSSL_FREE(stack_st_SSL_CIPHER);  // the stack only; its ciphers belong to the library
VELMIR_OSSL_FREE(X509);
VELMIR_OSSL_FREE(X509_EXTENSION);
VELMIR_OSSL_FREE(X509_NAME);
VELMIR_OSSL_FREE(X509_REQ);

#undef VELMIR_OSSL_FREE

template <class T>
using OsslPtr = std::unique_ptr<T, OsslFree<T>>;

// Memory the library allocated for its caller (OPENSSL_malloc: DER encodings, PEM parts).
struct OsslMemoryFree {
    void operator()(void* memory) const noexcept;
};

template <class T>
using OsslMemory = std::unique_ptr<T, OsslMemoryFree>;

}  // namespace velmir
