#pragma once
// The plaintext of "client_cert.sealed": the record and its format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::engine {

inline constexpr std::size_t kMaxCertificateTextSize = 16'384;

// The certificate in use and its key.
struct CurrentCertificate {
    SecureBytes private_key;       // PKCS#8 DER of a P-256 key
    std::string certificate;       // PEM as the gateway sent it, 1 to 16,384 bytes
    std::uint64_t not_before = 0;  // Unix seconds
    std::uint64_t not_after = 0;
};

// A key and request that were made and stored but not answered yet.
struct PendingCertificate {
    SecureBytes private_key;  // PKCS#8 DER
    std::string request;      // PEM certificate request, 1 to 16,384 bytes
};

// The plaintext of "client_cert.sealed". Keys are wiped when the record is released.
struct ClientCertificateRecord {
    std::string device_id;
    std::optional<CurrentCertificate> current;
    std::optional<PendingCertificate> pending;
};

// Malformed for a certificate or request text outside 1 to 16,384 bytes; InvalidInput for a
// field of 2^32 bytes or more. The two times are written as they are.
key_provider::KeyResult<SecureBytes> encode_client_certificate_record(
    const ClientCertificateRecord& record);

// CannotOpen unless the bytes follow every rule and name `device_id`.
key_provider::KeyResult<ClientCertificateRecord> parse_client_certificate_record(
    ByteView plaintext, std::string_view device_id);

}  // namespace velmir::engine
