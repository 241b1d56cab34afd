#pragma once
// The device's certificate request: a PKCS#10 request for the P-256 key the engine makes itself
// (base/p256.hpp), written by a small DER writer of the engine's own and carried as PEM.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "ipc-proto/error_code.hpp"

namespace velmir::engine {

// Tag, length (one byte to 127, 0x81 and one byte to 255, 0x82 and two bytes to 65,535), content.
Bytes der_encode_tlv(std::uint8_t tag, ByteView content);

// The PEM request for the key, its subject the common name of the device id (1 to 64 bytes, else
// InvalidInput), signed with ECDSA P-256 SHA-256; KeyRejected for a key the library will not
// import, EnvelopeInvalid when signing fails.
velmir::Result<std::string, CryptoError> build_certificate_request(std::string_view device_id,
                                                                   ByteView pkcs8);

// "-----BEGIN <label>-----\n", standard base64 in lines of 64, "-----END <label>-----\n".
std::string pem_encode(std::string_view label, ByteView der);

}  // namespace velmir::engine
