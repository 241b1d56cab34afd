#include "api-client/pin_verifier.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "hybrid_provider.hpp"

namespace velmir::api {
namespace {

constexpr std::uint16_t kVerifySchemes[] = {0x0503, 0x0403, 0x0603, 0x0807, 0x0806,
                                            0x0805, 0x0804, 0x0601, 0x0501, 0x0401};

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

PinVerifier::Verdict PinVerifier::verify_server_cert(
    std::span<const std::uint8_t> end_entity_der) const {
    const unsigned char* cursor = end_entity_der.data();
    std::unique_ptr<X509, X509Free> certificate{
        d2i_X509(nullptr, &cursor, static_cast<long>(end_entity_der.size()))};
    if (certificate == nullptr || cursor != end_entity_der.data() + end_entity_der.size()) {
        return Verdict::BadEncoding;
    }
    unsigned char* spki = nullptr;
    const int spki_length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    if (spki_length <= 0) {
        return Verdict::BadEncoding;
    }
    TlsPin digest{};
    SHA256(spki, static_cast<std::size_t>(spki_length), digest.data());
    OPENSSL_free(spki);

    int matched = 0;
    for (const TlsPin& pin : pins_) {
        matched |= CRYPTO_memcmp(pin.data(), digest.data(), digest.size()) == 0 ? 1 : 0;
    }
    OPENSSL_cleanse(digest.data(), digest.size());
    return matched != 0 ? Verdict::Accept : Verdict::ApplicationVerificationFailure;
}

std::span<const std::uint16_t> PinVerifier::supported_verify_schemes() {
    return kVerifySchemes;
}

std::string PinVerifier::debug_text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "PinVerifier { pins: [";
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        text += i == 0 ? "" : ", ";
        for (std::uint8_t byte : pins_[i]) {
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    text += "], provider: \"OpenSSL default + ";
    text += detail::kHybridProviderName;
    text += "\" }";
    return text;
}

}  // namespace velmir::api
