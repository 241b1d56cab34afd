#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/pin_verifier.hpp"
#include "base/bytes.hpp"
#include "base/ossl_ptr.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::api {

// The device's client certificate: PEM text whose CERTIFICATE blocks, in order, form the chain
// (the device certificate first), and its PKCS#8 DER private key, wiped wherever it is released.
struct ClientCertificate {
    std::string certificate_pem;
    SecureBytes private_key_pkcs8;
};

// The key exchange the configuration offers and insists on. The gateway is only ever spoken to
// over the hybrid group; plain P-256 exists to measure what the hybrid costs beside it.
enum class TlsKeyExchange { SecP256r1MLKEM768, P256 };

// Which builds may run without a FIPS-approved configuration: a development build accepts one
// that uses only approved algorithms; a release build insists on the validated module.
enum class FipsRule { DevelopmentBuild, ReleaseBuild };

#ifdef VELMIR_DEVELOPMENT_BUILD
inline constexpr FipsRule kThisBuildFipsRule = FipsRule::DevelopmentBuild;
#else
inline constexpr FipsRule kThisBuildFipsRule = FipsRule::ReleaseBuild;
#endif

// The TLS client configuration: TLS 1.3 only; TLS_AES_256_GCM_SHA384 then TLS_AES_128_GCM_SHA256;
// one key-exchange group; the signature schemes of PinVerifier in order; the pinned-key verifier;
// the client certificate when given; ALPN "http/1.1"; no resumption. Read-only once built.
class TlsConfiguration {
  public:
    // Takes the certificate over; its key buffer is released, and so wiped, on every outcome.
    // Refusals: Tls (the TLS library refuses the configuration), ClientCertificate, NotFips.
    static ApiResult<std::shared_ptr<const TlsConfiguration>> build(
        std::vector<TlsPin> pins, std::optional<ClientCertificate> client_certificate,
        TlsKeyExchange key_exchange = TlsKeyExchange::SecP256r1MLKEM768,
        FipsRule fips_rule = kThisBuildFipsRule);

    TlsConfiguration(const TlsConfiguration&) = delete;
    TlsConfiguration& operator=(const TlsConfiguration&) = delete;

    SSL_CTX* native() const { return context_.get(); }
    const PinVerifier& verifier() const { return verifier_; }
    TlsKeyExchange key_exchange() const { return key_exchange_; }

  private:
    TlsConfiguration(OsslPtr<SSL_CTX> context, std::vector<TlsPin> pins,
                     TlsKeyExchange key_exchange);

    OsslPtr<SSL_CTX> context_;
    PinVerifier verifier_;
    TlsKeyExchange key_exchange_;
};

}  // namespace velmir::api
