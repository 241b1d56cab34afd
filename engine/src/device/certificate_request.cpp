/*
 * Builds a certificate request by nesting DER from the inside out: an element's length must be
 * known before its header can be written, so inner parts are encoded first and wrapped afterwards.
 * The info block is signed as finished bytes, and those same bytes go into the outer sequence, so
 * the signature covers exactly what is sent. The result is then wrapped as PEM text. No state is
 * kept between calls.
 */
#include "device/certificate_request.hpp"

#include <openssl/evp.h>

#include <array>

#include "base/p256.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::engine {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::array<std::uint8_t, 5> kCommonNameOid = {0x06, 0x03, 0x55, 0x04, 0x03};
constexpr std::array<std::uint8_t, 3> kVersionZero = {0x02, 0x01, 0x00};
constexpr std::array<std::uint8_t, 2> kNoAttributes = {0xA0, 0x00};
constexpr std::array<std::uint8_t, 12> kEcdsaWithSha256 = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                                           0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

// The content of a constructed DER element is its parts back to back, so the order of the
// arguments is the order on the wire. The bytes are copied before the call returns, which lets
// callers pass temporaries.
Bytes joined(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const ByteView part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace

Bytes der_encode_tlv(std::uint8_t tag, ByteView content) {
    const std::size_t n = content.size();
    // A length below 128 is its own byte; a longer one is 0x80 + the count of its big-endian bytes,
    // then those bytes, as few as it takes.
    std::size_t length_bytes = 0;
    // For 300 bytes the loop sees 300 and then 1, so it counts 2 and the header becomes tag, 0x82,
    // 0x01, 0x2C.
    for (std::size_t rest = n; rest > 0; rest >>= 8) ++length_bytes;
    // Room for the whole encoding up front: one allocation, and GCC 12's -O3 array-bounds check
    // no longer misreads the growth of a one-byte vector.
    Bytes out;
    out.reserve(2 + length_bytes + n);
    out.push_back(tag);
    if (n < 128) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(static_cast<std::uint8_t>(0x80 + length_bytes));
        for (std::size_t i = length_bytes; i > 0; --i) {
            out.push_back(static_cast<std::uint8_t>(n >> (8 * (i - 1))));
        }
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

velmir::Result<std::string, CryptoError> build_certificate_request(std::string_view device_id,
                                                                   ByteView pkcs8) {
    // X.509 caps a common name at 64 characters. Counting bytes is stricter for text that is not
    // ASCII.
    if (device_id.empty() || device_id.size() > 64) {
        return CryptoError::InvalidInput;
    }
    // The public half placed in the request and the key that signs it come from the same input, so
    // the receiver can check that the sender holds the private key.
    auto spki = p256_spki_der(pkcs8);
    const auto key = read_pkcs8_key(pkcs8);
    if (!spki || !key) {
        return CryptoError::KeyRejected;
    }
    const Bytes attribute = der_encode_tlv(
        kSequence,
        joined({kCommonNameOid, der_encode_tlv(kUtf8String, key_provider::as_bytes(device_id))}));
    const Bytes name = der_encode_tlv(kSequence, der_encode_tlv(kSet, attribute));
    // PKCS#10 fixes this order. The attributes field is not optional, so an empty one is still
    // written.
    const Bytes info =
        der_encode_tlv(kSequence, joined({kVersionZero, name, spki.value(), kNoAttributes}));
    const auto signature = ecdsa_sign_sha256(*key, info);
    if (!signature) {
        return CryptoError::EnvelopeInvalid;
    }
    // The leading zero is the bit string's count of unused bits; a signature is whole bytes.
    const Bytes bit_string = der_encode_tlv(kBitString, joined({Bytes{0x00}, signature.value()}));
    return pem_encode("CERTIFICATE REQUEST",
                      der_encode_tlv(kSequence, joined({info, kEcdsaWithSha256, bit_string})));
}

std::string pem_encode(std::string_view label, ByteView der) {
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, and the resize drops it.
    // For 100 bytes of DER the buffer is 137 and the text 136.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                        static_cast<int>(der.size()));
    base64.resize(static_cast<std::size_t>(written));
    std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
    // The append stops at the end of the text, so 136 characters give lines of 64, 64 and 8.
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        pem.append(base64, at, 64);
        pem.push_back('\n');
    }
    pem += "-----END " + std::string(label) + "-----\n";
    return pem;
}

}  // namespace velmir::engine
