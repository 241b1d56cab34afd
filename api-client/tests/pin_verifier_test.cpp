/*
 * Tests a certificate check that looks only at the server's key. Each test generates fresh keys,
 * wraps one in a certificate that is expired and bears the wrong host name, and compares the
 * verdict while varying the pin list, the hashed bytes or the encoding. A pin is the SHA-256 of
 * the key's SubjectPublicKeyInfo DER, so any accepted case proves that dates and names had no say.
 * The last two tests fix the order of the offered signature schemes and the shape of the debug
 * text.
 */
#include "api-client/pin_verifier.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <vector>

#include "test_certificate.hpp"

namespace velmir::api_client {
namespace {

using test::CertificateShape;
using test::TestKey;
using Verdict = PinVerifier::Verdict;

TlsPin pin_of(const TestKey& key) {
    const auto spki = key.spki_der();
    TlsPin pin{};
    SHA256(spki.data(), spki.size(), pin.data());
    return pin;
}

// A self-signed certificate that expired long ago, for a host name no gateway has.
std::vector<std::uint8_t> expired_self_signed(const TestKey& key) {
    CertificateShape shape;
    shape.device_id = "not-the-gateway.invalid";
    // Two-digit years below 50 mean 20xx in this time format, so the validity runs from January
    // 2000 to January 2001.
    shape.not_before = "000101000000Z";
    shape.not_after = "010101000000Z";
    // The same key is both subject and signer, so the signature verifies against the certificate's
    // own key.
    return make_certificate_der(shape, key, key);
}

TEST(PinVerifier, AcceptsAnyCertificateWhoseKeyIsPinned) {
    const TestKey gateway_key;
    const TestKey other;
    const auto der = expired_self_signed(gateway_key);
    struct Case {
        std::vector<TlsPin> pins;
        Verdict verdict;
    };
    // One matching pin is enough wherever it stands in the list, and an empty list refuses every
    // certificate instead of turning the check off.
    const Case cases[] = {
        {{pin_of(gateway_key)}, Verdict::Accept},
        {{pin_of(other), pin_of(gateway_key)}, Verdict::Accept},
        {{pin_of(gateway_key), pin_of(other)}, Verdict::Accept},
        {{pin_of(other)}, Verdict::ApplicationVerificationFailure},
        {{}, Verdict::ApplicationVerificationFailure},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PinVerifier{c.pins}.verify_server_cert(der), c.verdict) << c.pins.size();
    }
}

TEST(PinVerifier, ComparesTheDigestOfTheWholeSubjectPublicKeyInfo) {
    const TestKey key;
    const auto der = expired_self_signed(key);
    // A pin over the bare public point (the BIT STRING content) instead of the SEQUENCE.
    const auto spki = key.spki_der();
    TlsPin point_only{};
    // An uncompressed P-256 point is 65 bytes (0x04 and two 32-byte coordinates) and ends the
    // structure, so the pointer starts 65 bytes before the end.
    SHA256(spki.data() + spki.size() - 65, 65, point_only.data());
    EXPECT_EQ(PinVerifier{{point_only}}.verify_server_cert(der),
              Verdict::ApplicationVerificationFailure);
    TlsPin one_bit_off = pin_of(key);
    // The change is in the last bit of the last byte, so a comparison that skipped the tail of the
    // digest would fail here.
    one_bit_off[31] ^= 0x01;
    EXPECT_EQ(PinVerifier{{one_bit_off}}.verify_server_cert(der),
              Verdict::ApplicationVerificationFailure);
}

TEST(PinVerifier, RefusesWhatIsNotOneCertificate) {
    const TestKey key;
    const auto der = expired_self_signed(key);
    // The key is pinned, so a refusal below can come only from the encoding.
    const PinVerifier verifier{{pin_of(key)}};
    auto trailing = der;
    trailing.push_back(0x00);
    auto truncated = der;
    truncated.pop_back();
    auto bad_tag = der;
    // 0x31 is the DER tag for SET, where a certificate must open with SEQUENCE, 0x30.
    bad_tag[0] = 0x31;
    const std::vector<std::uint8_t> inputs[] = {{}, {0x30, 0x00}, trailing, truncated, bad_tag};
    for (const auto& input : inputs) {
        EXPECT_EQ(verifier.verify_server_cert(input), Verdict::BadEncoding) << input.size();
    }
}

TEST(PinVerifier, OffersTheSignatureSchemesInTheirOrder) {
    const auto schemes = PinVerifier::supported_verify_schemes();
    const std::vector<std::uint16_t> expected = {0x0503, 0x0403, 0x0603, 0x0807, 0x0806,
                                                 0x0805, 0x0804, 0x0601, 0x0501, 0x0401};
    EXPECT_EQ(std::vector<std::uint16_t>(schemes.begin(), schemes.end()), expected);
}

TEST(PinVerifier, DebugTextIsTheStructureFormWithItsPins) {
    TlsPin pin{};
    pin[0] = 0xAB;
    pin[31] = 0x01;
    const std::string text = PinVerifier{{pin}}.debug_text();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. What follows "provider: " is left open by the next check.
    EXPECT_EQ(text.rfind("PinVerifier { pins: [ab000000", 0), 0u) << text;
    EXPECT_NE(text.find("0001], provider: "), std::string::npos) << text;
}

}  // namespace
}  // namespace velmir::api_client
