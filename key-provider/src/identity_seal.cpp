/*
 * Turns the fields of an identity seal into one byte string and back, and builds the associated
 * data that goes with it. Encoding and parsing share a fixed layout: a length-prefixed label, one
 * custody byte, one suite byte, then length-prefixed fields in a set order, so a change on one
 * side must be mirrored on the other. The parser is the stricter side: it checks sizes and enum
 * values that the encoder writes as given.
 */
#include "key-provider/identity_seal.hpp"

#include "key-provider/device_id.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::key_provider {
namespace {

bool is_suite(std::uint8_t byte) {
    return byte == static_cast<std::uint8_t>(MlKemSuite::MlKem768) ||
           byte == static_cast<std::uint8_t>(MlKemSuite::MlKem1024);
}

bool is_custody(std::uint8_t byte) {
    return byte == static_cast<std::uint8_t>(CustodyKind::Tpm) ||
           byte == static_cast<std::uint8_t>(CustodyKind::OsStore);
}

}  // namespace

CryptoResult<Bytes> encode_identity_seal(const IdentitySealFields& f) {
    Bytes out;
    const auto field = [&out](ByteView bytes) { return push_length_prefixed(out, bytes); };
    if (!field(as_bytes(kIdentitySealLabel))) return CryptoError::InvalidInput;
    out.push_back(static_cast<std::uint8_t>(f.custody));
    out.push_back(static_cast<std::uint8_t>(f.suite));
    for (const ByteView part :
         {as_bytes(f.device_id), f.public_key, f.wrapped_key, f.nonce, f.ciphertext, f.tag}) {
        if (!field(part)) return CryptoError::InvalidInput;
    }
    return out;
}

KeyResult<IdentitySealFields> parse_identity_seal(ByteView bytes) {
    ByteReader reader(bytes);
    const auto label = reader.field();
    if (!label || as_text(*label) != kIdentitySealLabel) return fail::kMalformed;
    const auto custody = reader.u8();
    const auto suite = reader.u8();
    if (!custody || !suite || !is_suite(*suite)) return fail::kMalformed;
    // The suite byte has to pass is_suite first, because the sizes looked up here decide which
    // lengths are accepted below.
    const MlKemSizes sizes = mlkem_sizes(static_cast<MlKemSuite>(*suite));

    const auto device_id = reader.field();
    if (!device_id || !is_valid_device_id(as_text(*device_id))) return fail::kMalformed;
    const auto public_key = reader.field();
    const auto wrapped_key = reader.field();
    const auto nonce = reader.field();
    const auto ciphertext = reader.field();
    const auto tag = reader.field();
    // Each field is tested for presence before its size is read. The ciphertext must be exactly as
    // long as the suite's secret key, since AES-GCM adds no padding and the tag is a field of its
    // own; for ML-KEM-768 that is 2400 bytes. Bytes left over after the tag make the whole record
    // malformed.
    if (!public_key || public_key->size() != sizes.public_key || !wrapped_key || !nonce ||
        nonce->size() != kAesGcmNonceSize || !ciphertext ||
        ciphertext->size() != sizes.secret_key || !tag || tag->size() != kAesGcmTagSize ||
        !reader.at_end() || !is_custody(*custody)) {
        return fail::kMalformed;
    }
    return IdentitySealFields{static_cast<CustodyKind>(*custody),
                              static_cast<MlKemSuite>(*suite),
                              as_text(*device_id),
                              *public_key,
                              *wrapped_key,
                              *nonce,
                              *ciphertext,
                              *tag};
}

// Associated data must be byte for byte the same when sealing and when opening, so this order is
// as fixed as the record's. The length prefixes keep the device id and the public key from running
// into each other.
CryptoResult<Bytes> identity_seal_aad(CustodyKind custody, MlKemSuite suite,
                                      std::string_view device_id, ByteView public_key) {
    Bytes aad;
    const bool label_pushed = push_length_prefixed(aad, as_bytes(kIdentityAadLabel)).ok();
    aad.push_back(static_cast<std::uint8_t>(custody));
    aad.push_back(static_cast<std::uint8_t>(suite));
    if (!label_pushed || !push_length_prefixed(aad, as_bytes(device_id)) ||
        !push_length_prefixed(aad, public_key)) {
        return CryptoError::InvalidInput;
    }
    return aad;
}

}  // namespace velmir::key_provider
