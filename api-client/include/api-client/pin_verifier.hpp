#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmir::api_client {

// SHA-256 of a DER-encoded SubjectPublicKeyInfo.
using TlsPin = std::array<std::uint8_t, 32>;

// Accepts the gateway's certificate by its public key alone. The binding to the gateway rests on
// the pin together with the TLS 1.3 CertificateVerify signature, which proves possession of the
// pinned key; so there is no chain, trust anchor, name, validity-period or revocation check.
class PinVerifier {
  public:
    enum class Verdict {
        Accept,
        BadEncoding,                     // the certificate cannot be parsed
        ApplicationVerificationFailure,  // no pin matches its key
    };

    explicit PinVerifier(std::vector<TlsPin> pins) : pins_(std::move(pins)) {}

    // Every pin is compared in constant time, with no early exit.
    Verdict verify_server_cert(std::span<const std::uint8_t> end_entity_der) const;

    // The signature schemes offered to the gateway, as TLS code points, in preference order.
    // The three RSA PKCS#1 entries are listed, yet refused in a TLS 1.3 handshake.
    static std::span<const std::uint16_t> supported_verify_schemes();

    // "PinVerifier { pins: [<hex>, ...], provider: <name> }"; pins are public values.
    std::string debug_text() const;

  private:
    std::vector<TlsPin> pins_;
};

}  // namespace velmir::api_client
