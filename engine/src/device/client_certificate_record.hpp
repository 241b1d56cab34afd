#pragma once
// The plaintext format of "client_cert.sealed".

#include <string_view>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"
#include "device/client_certificate.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::engine {

inline constexpr std::size_t kMaxCertificateTextSize = 16'384;

// Malformed for a certificate or request text outside 1 to 16,384 bytes; InvalidInput for a
// field of 2^32 bytes or more. The two times are written as they are.
key_provider::KeyResult<SecureBytes> encode_client_certificate_record(
    const ClientCertificateRecord& record);

// CannotOpen unless the bytes follow every rule and name `device_id`.
key_provider::KeyResult<ClientCertificateRecord> parse_client_certificate_record(
    ByteView plaintext, std::string_view device_id);

}  // namespace velmir::engine
