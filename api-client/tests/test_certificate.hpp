#pragma once

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::test {

// A P-256 key pair for test certificates.
class TestKey {
  public:
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    EVP_PKEY* get() const { return key_; }
    std::vector<std::uint8_t> spki_der() const;
    // The private half as PKCS#8 DER, the form the engine keeps its client key in.
    SecureBytes pkcs8_der() const;
    // A self-signed PKCS#10 request for this key, in PEM.
    std::string certificate_request_pem(const std::string& common_name) const;

  private:
    EVP_PKEY* key_;
};

// The parts of a client certificate a test may change; the defaults make one that passes.
struct CertificateShape {
    std::string device_id;
    std::vector<std::uint8_t> serial = {0x00, 0x8F, 0x1A};
    std::string not_before = "250101000000Z";  // 13 characters: UTCTime, 15: GeneralizedTime
    std::string not_after = "260101000000Z";
    bool version_element = true;
    bool with_extensions = true;
    std::optional<std::string> common_name;  // defaults to the device id
    int common_name_type = MBSTRING_UTF8;    // or an ASN.1 string type such as V_ASN1_IA5STRING
    std::string extra_subject;               // e.g. an organisation beside the common name
    std::string alt_names;                   // defaults to the device URI
    bool with_alt_names = true;
    std::string extended_key_usage = "clientAuth";        // empty: left out
    std::string key_usage = "critical,digitalSignature";  // empty: left out
    std::optional<std::string> basic_constraints;
    bool duplicate_key_usage = false;
};

// A certificate made to `shape`, holding `key`, signed by `signer`, as DER.
std::vector<std::uint8_t> make_certificate_der(const CertificateShape& shape, const TestKey& key,
                                               const TestKey& signer);

std::string to_pem(const std::vector<std::uint8_t>& der);

}  // namespace velmir::test
