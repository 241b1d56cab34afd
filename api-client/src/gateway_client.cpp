/*
 * Prepares what a gateway client needs before it connects: the parsed address, a library context
 * of its own with the hybrid key-exchange provider, and a TLS 1.3 configuration that judges the
 * server by pins. new_gateway_client checks the address and the pins, then TlsConfiguration::build
 * creates the SSL_CTX, installs verify_with_pins and adds the optional client certificate. The
 * callback holds a plain pointer to the verifier inside the configuration, so the configuration
 * must outlive every use of its context. All configurations share the one library context.
 */
#include "api-client/gateway_client.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <vector>

#include "base/p256.hpp"
#include "certificate_check.hpp"
#include "gateway_client_detail.hpp"
#include "hybrid_provider.hpp"

namespace velmir::api_client {

namespace {

bool is_host_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// One or more ASCII digits with a value from 1 to 65535; leading zeros are fine.
bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The value is at most 655359 here, since the previous round ended at 65535 or less.
        if (value > 65535) {
            return false;
        }
    }
    // Catches 0 and also 000, which the digit loop lets through.
    if (value == 0) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

ApiResult<GatewayAddress> parse_gateway_address(std::string_view url) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    bool https = false;
    std::string_view rest;
    if (url.starts_with(kHttps)) {
        https = true;
        rest = url.substr(kHttps.size());
    } else if (url.starts_with(kHttp)) {
        rest = url.substr(kHttp.size());
    } else {
        return ApiErrorKind::InvalidAddress;
    }
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) {
        return ApiErrorKind::InvalidAddress;
    }
    if (rest.find_first_of("#?@\\") != std::string_view::npos) {
        return ApiErrorKind::InvalidAddress;
    }
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    GatewayAddress address;
    std::string_view host = authority;
    // The first colon divides host from port, so an IPv6 address in brackets is refused: what
    // follows its first colon is not a plain number.
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (!parse_port(authority.substr(colon + 1), address.port)) {
            return ApiErrorKind::InvalidAddress;
        }
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_byte)) {
        return ApiErrorKind::InvalidAddress;
    }
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    if (!https) {
        return ApiErrorKind::InvalidAddress;
    }
    address.host = host;
    address.base_path = path;
    return address;
}

}  // namespace velmir::api_client

namespace velmir::api_client::detail {

namespace {

// Builds a context with both providers loaded, or returns null and frees the partly built one.
OSSL_LIB_CTX* make_context() {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) {
        return nullptr;
    }
    // The hybrid provider must be registered under its name before it can be loaded by that name.
    // The default provider is loaded explicitly because a context that loads any provider itself
    // no longer falls back to the default one.
    if (OSSL_PROVIDER_add_builtin(context, kHybridProviderName, hybrid_provider_init) != 1 ||
        OSSL_PROVIDER_load(context, "default") == nullptr ||
        OSSL_PROVIDER_load(context, kHybridProviderName) == nullptr) {
        OSSL_LIB_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace

// The static is initialised once even when threads arrive together. A failed creation is kept as
// well, so every later call then returns null.
OSSL_LIB_CTX* tls_library_context() {
    // Lives as long as the process: connections of every thread share it.
    static OSSL_LIB_CTX* const context = make_context();
    return context;
}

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
            // One unreadable certificate empties the result, which the caller treats the same as a
            // text without certificates.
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
    // The key is read in the same library context that build uses to create the SSL_CTX.
    const OsslPtr<EVP_PKEY> key = read_pkcs8_key(private_key_pkcs8, tls_library_context());
    bool ok = key != nullptr && SSL_CTX_use_certificate(context, chain.front().get()) == 1;
    // Starts at 1 because the front certificate is the device's own and is already set.
    for (std::size_t i = 1; ok && i < chain.size(); ++i) {
        ok = SSL_CTX_add1_chain_cert(context, chain[i].get()) == 1;
    }
    // The key goes in after the certificate, so the last call can compare the two and refuse a
    // pair that does not belong together.
    ok = ok && SSL_CTX_use_PrivateKey(context, key.get()) == 1 &&
         SSL_CTX_check_private_key(context) == 1;
    // Failures above leave entries in this thread's error queue, and a later TLS call on the
    // thread could take them for its own.
    ERR_clear_error();
    return ok ? ApiResult<void>{} : ApiResult<void>{ApiErrorKind::ClientCertificate};
}

}  // namespace velmir::api_client::detail

namespace velmir::api_client {

namespace {

// In order of preference, AES-256 first.
constexpr char kCipherSuites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
// The order of PinVerifier::supported_verify_schemes.
constexpr char kSignatureSchemes[] =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ecdsa_secp521r1_sha512:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";
// ALPN wire form: a length byte, then the name; http/1.1 has 8 characters.
constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Offers a single group, so a server without it fails the handshake instead of moving to the other
// one.
const char* group_list(TlsKeyExchange key_exchange) {
    return key_exchange == TlsKeyExchange::SecP256r1MLKEM768 ? detail::kHybridGroupName : "P-256";
}

// Called by libssl once per handshake in place of chain building. A refusal is reported as an
// application verification failure, which the connection turns into PinMismatch.
int verify_with_pins(X509_STORE_CTX* store, void* argument) {
    const auto* verifier = static_cast<const PinVerifier*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // A null pointer makes i2d_X509 allocate the buffer. It is freed only after the verdict, since
    // the verifier reads from it, and freeing is harmless when there was no leaf and it is still
    // null.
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
    // A certificate that could not be read gets a different error from a pin refusal, so the two
    // stay distinguishable.
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
}

bool configure(SSL_CTX* context, TlsKeyExchange key_exchange) {
    // Equal minimum and maximum fix the version at TLS 1.3. Each setter returns 1 on success, and
    // the chain stops at the first that does not.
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
    // A missing library context must not reach SSL_CTX_new_ex, where null means the process-wide
    // default context, which lacks the hybrid provider registered here.
    OsslPtr<SSL_CTX> owned{
        library == nullptr ? nullptr : SSL_CTX_new_ex(library, nullptr, TLS_client_method())};
    if (owned == nullptr) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    // Kept for the calls below, because owned gives up its pointer when it moves into the
    // configuration.
    SSL_CTX* const native = owned.get();
    // The object gets its final heap address before the callback is installed; moving it
    // afterwards would leave the callback with a dangling verifier pointer.
    std::shared_ptr<TlsConfiguration> configuration{
        new TlsConfiguration(std::move(owned), std::move(pins), key_exchange)};
    if (!configure(native, key_exchange)) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    // Without SSL_VERIFY_PEER a client carries on with the handshake even when the callback
    // refuses the certificate.
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    // The library takes a plain void pointer; verify_with_pins casts it back to const and only
    // reads through it.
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
        // Reached on a non-zero result: this setter returns 0 on success, unlike the ones in
        // configure.
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);

    // No validated module exists here, so the library context never reports FIPS mode; what
    // the build makes of that is the rule's business.
    const bool fips_approved = EVP_default_properties_is_fips_enabled(library) == 1;
    // ReleaseBuild turns the lack of FIPS mode into an error; under any other rule the
    // configuration is still handed out.
    if (!fips_approved && fips_rule == FipsRule::ReleaseBuild) {
        return ApiErrorKind::NotFips;
    }
    return std::shared_ptr<const TlsConfiguration>{std::move(configuration)};
}

ApiResult<GatewayClient> new_gateway_client(std::string_view base_url, std::vector<TlsPin> pins,
                                            std::optional<ClientCertificate> client_certificate) {
    auto address = parse_gateway_address(base_url);
    if (!address) {
        return address.error();
    }
    // With no pins there would be nothing to judge the server's certificate by, so this is refused
    // before any TLS setup.
    if (pins.empty()) {
        return ApiErrorKind::NoPins;
    }
    auto configuration = TlsConfiguration::build(std::move(pins), std::move(client_certificate));
    if (!configuration) {
        return configuration.error();
    }
    // Reached only when the address, the pins and the TLS settings have all passed, so no
    // half-prepared client is returned.
    return GatewayClient{std::move(address->host),
                         std::move(address->base_path),
                         address->port,
                         kDefaultRequestTimeout,
                         std::nullopt,
                         std::move(configuration.value())};
}

}  // namespace velmir::api_client
