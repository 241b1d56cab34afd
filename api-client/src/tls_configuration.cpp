#include "api-client/tls_configuration.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "client_certificate.hpp"
#include "hybrid_provider.hpp"
#include "tls_library_context.hpp"

namespace velmir::api {
namespace {

constexpr char kCipherSuites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
// The order of PinVerifier::supported_verify_schemes.
constexpr char kSignatureSchemes[] =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ecdsa_secp521r1_sha512:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";
constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

const char* group_list(TlsKeyExchange key_exchange) {
    return key_exchange == TlsKeyExchange::SecP256r1MLKEM768 ? detail::kHybridGroupName : "P-256";
}

// Called by libssl once per handshake in place of chain building. A refusal is reported as an
// application verification failure, which the connection turns into PinMismatch.
int verify_with_pins(X509_STORE_CTX* store, void* argument) {
    const auto* verifier = static_cast<const PinVerifier*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    unsigned char* der = nullptr;
    const int length = leaf == nullptr ? -1 : i2d_X509(leaf, &der);
    const auto verdict =
        length <= 0 ? PinVerifier::Verdict::BadEncoding
                    : verifier->verify_server_cert({der, static_cast<std::size_t>(length)});
    OPENSSL_free(der);
    switch (verdict) {
        case PinVerifier::Verdict::Accept:
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        case PinVerifier::Verdict::ApplicationVerificationFailure:
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        case PinVerifier::Verdict::BadEncoding:
            break;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
}

bool configure(SSL_CTX* context, TlsKeyExchange key_exchange) {
    return SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_ciphersuites(context, kCipherSuites) == 1 &&
           SSL_CTX_set1_groups_list(context, group_list(key_exchange)) == 1 &&
           SSL_CTX_set1_sigalgs_list(context, kSignatureSchemes) == 1;
}

}  // namespace

TlsConfiguration::TlsConfiguration(OsslPtr<SSL_CTX> context, std::vector<TlsPin> pins,
                                   TlsKeyExchange key_exchange)
    : context_(std::move(context)), verifier_(std::move(pins)), key_exchange_(key_exchange) {}

ApiResult<std::shared_ptr<const TlsConfiguration>> TlsConfiguration::build(
    std::vector<TlsPin> pins, std::optional<ClientCertificate> client_certificate,
    TlsKeyExchange key_exchange, FipsRule fips_rule) {
    OSSL_LIB_CTX* library = detail::tls_library_context();
    OsslPtr<SSL_CTX> owned{
        library == nullptr ? nullptr : SSL_CTX_new_ex(library, nullptr, TLS_client_method())};
    if (owned == nullptr) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    SSL_CTX* const native = owned.get();
    std::shared_ptr<TlsConfiguration> configuration{
        new TlsConfiguration(std::move(owned), std::move(pins), key_exchange)};
    if (!configure(native, key_exchange)) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(native, verify_with_pins,
                                     const_cast<PinVerifier*>(&configuration->verifier_));

    if (client_certificate) {
        if (auto used = detail::use_client_certificate(native, client_certificate->certificate_pem,
                                                       client_certificate->private_key_pkcs8);
            !used) {
            return used.error();
        }
    }

    // Every connection makes a full handshake: no session store, no TLS 1.2 tickets.
    if (SSL_CTX_set_alpn_protos(native, kAlpn, sizeof kAlpn) != 0) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);

    // No validated module exists here, so the library context never reports FIPS mode; what
    // the build makes of that is the rule's business.
    const bool fips_approved = EVP_default_properties_is_fips_enabled(library) == 1;
    if (!fips_approved && fips_rule == FipsRule::ReleaseBuild) {
        return ApiErrorKind::NotFips;
    }
    return std::shared_ptr<const TlsConfiguration>{std::move(configuration)};
}

}  // namespace velmir::api
