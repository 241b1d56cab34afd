#include "api-client/pin_verifier.hpp"

#include <openssl/crypto.h>

#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "certificate_check.hpp"
#include "hybrid_provider.hpp"
#include "text_checks.hpp"

namespace velmir::api_client {
namespace {

constexpr std::uint16_t kVerifySchemes[] = {0x0503, 0x0403, 0x0603, 0x0807, 0x0806,
                                            0x0805, 0x0804, 0x0601, 0x0501, 0x0401};

}  // namespace

PinVerifier::Verdict PinVerifier::verify_server_cert(
    std::span<const std::uint8_t> end_entity_der) const {
    const auto spki = detail::certificate_public_key_der(end_entity_der);
    if (!spki) {
        return Verdict::BadEncoding;
    }
    const Sha256Digest digest = sha256(*spki);
    int matched = 0;
    for (const TlsPin& pin : pins_) {
        matched |= CRYPTO_memcmp(pin.data(), digest.data(), digest.size()) == 0 ? 1 : 0;
    }
    return matched != 0 ? Verdict::Accept : Verdict::ApplicationVerificationFailure;
}

std::span<const std::uint16_t> PinVerifier::supported_verify_schemes() {
    return kVerifySchemes;
}

std::string PinVerifier::debug_text() const {
    std::string text = "PinVerifier { pins: [";
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        text += i == 0 ? "" : ", ";
        append_hex(text, pins_[i]);
    }
    text += "], provider: \"OpenSSL default + ";
    text += detail::kHybridProviderName;
    text += "\" }";
    return text;
}

}  // namespace velmir::api_client
