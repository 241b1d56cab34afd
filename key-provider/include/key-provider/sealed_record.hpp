#pragma once
// The container of the data folder's small sealed files ("state.sealed", "client_cert.sealed"):
// a label, the custody byte and the wrapped data key, then the body under AES-256-GCM with a
// fresh data key at every write.

#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "base/secure_bytes.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::key_provider {

inline constexpr std::string_view kStateRecordLabel = "VELMIR-STATE-v1";
inline constexpr std::string_view kClientCertRecordLabel = "VELMIR-CLIENT-CERT-v1";

// The fields in file order, as views into the parsed bytes.
struct SealedRecordFields {
    CustodyKind custody;
    ByteView wrapped_key;
    ByteView nonce;
    ByteView ciphertext;
    ByteView tag;
};

KeyResult<Bytes> seal_record(std::string_view label, ByteView body, const CustodyProvider& custody);

// The body; Malformed for a wrong label, a custody byte the provider does not accept or bytes
// after the tag; the custody's failure, InvalidInput for a nonce or tag of the wrong size, and
// AeadFailed when the tag does not match.
KeyResult<SecureBytes> open_sealed_record(std::string_view label, ByteView bytes,
                                          const CustodyProvider& custody);

// The structural walk of open_sealed_record, before any key is touched.
KeyResult<SealedRecordFields> parse_sealed_record(std::string_view label, ByteView bytes,
                                                  const CustodyProvider& custody);

CryptoResult<Bytes> record_seal_aad(std::string_view label, CustodyKind custody,
                                    ByteView wrapped_key);

}  // namespace velmir::key_provider
