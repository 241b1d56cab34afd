#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "base/ossl_ptr.hpp"

// Certificates as the client reads them: DER elements, PEM sections, X.509 through the TLS
// library, and the checks of an issued device certificate.
namespace velmir::api_client {

using DerBytes = std::span<const std::uint8_t>;

// A byte range that shrinks from the front as elements are read.
struct DerReader {
    DerBytes rest;
    bool empty() const { return rest.empty(); }
};

struct DerElement {
    std::uint8_t tag = 0;
    DerBytes content;
};

// One element: a one-byte tag, a minimal length of at most two bytes, and its content.
std::optional<DerElement> read_der_tlv(DerReader& reader);

// The next element's content when it carries `tag`; the reader moves past it either way.
std::optional<DerBytes> read_der_expected(DerReader& reader, std::uint8_t tag);

// The content when `bytes` are exactly one element with `tag`.
std::optional<DerBytes> read_der_exact(DerBytes bytes, std::uint8_t tag);

// What the checks read from an issued certificate; views into its DER.
struct CertificateFields {
    DerBytes serial;
    DerBytes subject;
    DerBytes public_key;  // the SubjectPublicKeyInfo as written: tag, length and content
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
    std::optional<DerBytes> key_usage;
    std::optional<DerBytes> subject_alt_name;
    std::optional<DerBytes> basic_constraints;
    std::optional<DerBytes> extended_key_usage;
};

// Walks a certificate's DER into its fields: version, serial, algorithm, issuer, validity,
// subject, key and exactly one extensions block, in that order; watched extensions at most once.
// Every length anywhere in its structure must be written in its shortest form (DER), so that
// the bytes checked are the bytes stored and presented later.
std::optional<CertificateFields> read_certificate_fields(DerBytes der);

// UTCTime (0x17, YYMMDDHHMMSSZ) or GeneralizedTime (0x18, YYYYMMDDHHMMSSZ) as seconds since 1970.
std::optional<std::int64_t> x509_time_to_unix(std::uint8_t tag, DerBytes bytes);

// A minimal positive INTEGER's content as lowercase hexadecimal without leading zeros.
std::optional<std::string> serial_to_hex(DerBytes content);

// The subject is only the device id as common name; the alternative name only the device URI.
bool check_certificate_names(const CertificateFields& fields, std::string_view device_id);

// Client authentication only, digital signatures only, and not a CA.
bool check_client_auth_usage(const CertificateFields& fields);

struct CertificateClaims {
    std::string_view serial_number;  // as the gateway wrote it
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
};

// Proves that the first CERTIFICATE of `pem` is the one asked for: MalformedResponse when it
// cannot be read, ResponseMismatch when it differs from the key, the claims or the device.
ApiResult<void> check_issued_certificate(std::string_view pem, const CertificateClaims& claims,
                                         std::string_view device_id, DerBytes expected_key);

}  // namespace velmir::api_client

namespace velmir::api_client::detail {

// Exactly one DER certificate with nothing after it; null otherwise. The TLS library's error
// queue is left empty either way, so none of its text travels further.
OsslPtr<X509> read_x509_der(std::span<const std::uint8_t> der);

// The DER SubjectPublicKeyInfo of exactly one DER certificate; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> certificate_public_key_der(
    std::span<const std::uint8_t> der);

// The DER content of every section labelled CERTIFICATE, in order; sections with other labels
// are passed over. Nothing when any part of the text is not valid PEM, so a text that one reader
// accepts is never refused by another for what lies after its first certificate.
std::optional<std::vector<std::vector<std::uint8_t>>> read_pem_certificates(std::string_view pem);

}  // namespace velmir::api_client::detail
