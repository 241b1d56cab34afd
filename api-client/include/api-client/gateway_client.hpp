#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/pin_verifier.hpp"
#include "api-client/tls_connection.hpp"
#include "base/bytes.hpp"
#include "base/ossl_ptr.hpp"
#include "base/secure_bytes.hpp"

// The gateway client: its address, its TLS configuration, and the client built from both.
namespace velmir::api_client {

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

// How long one gateway request may take when the operation sets no deadline of its own.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{15'000};

// Everything one operation needs to send its requests to the gateway. Copies share the TLS
// configuration, which never changes once built.
struct GatewayClient {
    std::string host;
    std::string base_path;
    std::uint16_t port = 443;
    std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
    // Absent when built; the operation that owns the client may set its own deadline.
    std::optional<SteadyTime> deadline;
    std::shared_ptr<const TlsConfiguration> tls;
};

// Checks the address (InvalidAddress), then the pins (NoPins), then builds the TLS configuration
// (Tls, ClientCertificate, NotFips). The key buffer of the client certificate is wiped over its
// whole capacity before this returns, whatever the outcome.
ApiResult<GatewayClient> new_gateway_client(std::string_view base_url, std::vector<TlsPin> pins,
                                            std::optional<ClientCertificate> client_certificate);

}  // namespace velmir::api_client
