#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api-client/api_error.hpp"
#include "api-client/der_reader.hpp"

namespace velmir::api {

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

}  // namespace velmir::api
