#include "key-provider/sealed_record.hpp"

#include "base/aes_gcm.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::key_provider {

CryptoResult<Bytes> record_seal_aad(std::string_view label, CustodyKind custody,
                                    ByteView wrapped_key) {
    Bytes aad;
    if (!push_length_prefixed(aad, as_bytes(label))) return CryptoError::InvalidInput;
    aad.push_back(static_cast<std::uint8_t>(custody));
    if (!push_length_prefixed(aad, wrapped_key)) return CryptoError::InvalidInput;
    return aad;
}

KeyResult<Bytes> seal_record(std::string_view label, ByteView body,
                             const CustodyProvider& custody) {
    // The data key lives in locked memory only and is released on every path.
    auto data_key = random_locked_key();
    if (!data_key) return data_key.error();
    auto sealed_key = custody.seal(data_key.value().locked_secret_bytes());
    if (!sealed_key) return sealed_key.error();
    const SealedKey& wrapped = sealed_key.value();
    auto aad = record_seal_aad(label, wrapped.kind, wrapped.wrapped);
    if (!aad) return KeyProviderError(aad.error());
    auto sealed = aes_gcm_seal(data_key.value().locked_secret_bytes(), aad.value(), body);
    if (!sealed) return KeyProviderError(sealed.error());

    Bytes out;
    const AesGcmSealed& s = sealed.value();
    if (!push_length_prefixed(out, as_bytes(label)))
        return KeyProviderError(CryptoError::InvalidInput);
    out.push_back(static_cast<std::uint8_t>(wrapped.kind));
    for (const ByteView part :
         {ByteView(wrapped.wrapped), ByteView(s.nonce), ByteView(s.ciphertext), ByteView(s.tag)}) {
        if (!push_length_prefixed(out, part)) return KeyProviderError(CryptoError::InvalidInput);
    }
    return out;
}

KeyResult<SealedRecordFields> parse_sealed_record(std::string_view label, ByteView bytes,
                                                  const CustodyProvider& custody) {
    ByteReader reader(bytes);
    const auto stored_label = reader.field();
    if (!stored_label || as_text(*stored_label) != label) return fail::kMalformed;
    const auto kind = reader.u8();
    if (!kind || !custody.accepts(static_cast<CustodyKind>(*kind))) return fail::kMalformed;
    const auto wrapped_key = reader.field();
    const auto nonce = reader.field();
    const auto ciphertext = reader.field();
    const auto tag = reader.field();
    if (!wrapped_key || !nonce || !ciphertext || !tag || !reader.at_end()) {
        return fail::kMalformed;
    }
    return SealedRecordFields{static_cast<CustodyKind>(*kind), *wrapped_key, *nonce, *ciphertext,
                              *tag};
}

KeyResult<SecureBytes> open_sealed_record(std::string_view label, ByteView bytes,
                                          const CustodyProvider& custody) {
    auto fields = parse_sealed_record(label, bytes, custody);
    if (!fields) return fields.error();
    const SealedRecordFields& f = fields.value();
    auto data_key = custody.unseal(f.custody, f.wrapped_key);
    if (!data_key) return data_key.error();
    auto aad = record_seal_aad(label, f.custody, f.wrapped_key);
    if (!aad) return KeyProviderError(aad.error());
    auto body = aes_gcm_open(data_key.value().locked_secret_bytes(), f.nonce, aad.value(),
                             f.ciphertext, f.tag);
    if (!body) return KeyProviderError(body.error());
    return std::move(body).value();
}

}  // namespace velmir::key_provider
