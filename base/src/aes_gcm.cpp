/*
 * Seals and opens data with AES-256-GCM through OpenSSL's EVP interface. Each operation checks its
 * sizes, keys a context of its own for one direction, then feeds it nonce, additional data and
 * text in that order through the raw helper for that direction. The tag is read after a seal
 * finishes and handed over before an open does. If the cipher work fails, the output is wiped
 * before the error goes back, so callers see no unauthenticated plaintext.
 */
#include "base/aes_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "base/ossl_ptr.hpp"
#include "base/random.hpp"

namespace velmir {
namespace {

using CipherCtx = OsslPtr<EVP_CIPHER_CTX>;

// Fetched once: an implicit fetch on every call costs more than sealing a small record.
const EVP_CIPHER* aes_256_gcm() {
    // Initialised by the first caller, with later threads waiting for it, and kept until the
    // process ends. A failed fetch is kept too: the null stays, and keyed_context then refuses
    // every call.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// A context keyed for one direction, or none when the library refuses.
CipherCtx keyed_context(ByteView key, int encrypt) {
    // The library gets the key as a bare pointer, so callers must have compared its size with
    // kAesKeySize first. The nonce is left out here and set later by set_nonce_and_aad.
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || aes_256_gcm() == nullptr ||
        EVP_CipherInit_ex2(ctx.get(), aes_256_gcm(), key.data(), nullptr, encrypt, nullptr) != 1) {
        return nullptr;
    }
    return ctx;
}

// The library takes int lengths; larger inputs go through in slices.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in,
                   std::size_t length) {
    // 2^30 fits in an int; 2.5 GiB goes through as 1, 1 and 0.5 GiB. An empty input makes no
    // library call and succeeds, whatever its pointer.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (length > 0) {
        const std::size_t n = std::min(length, kSlice);
        int written = 0;
        // GCM holds no bytes back for a later block, so a slice that gives another count than it
        // took is a failure.
        if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(written) != n) {
            return false;
        }
        // A null output marks additional data, which is authenticated but yields no bytes; it must
        // stay null from slice to slice.
        if (out != nullptr) out += n;
        in += n;
        length -= n;
    }
    return true;
}

// The null cipher and key and the -1 keep what keyed_context set, direction included. No nonce
// length is passed, so the caller must bring exactly the size the cipher expects. Additional data
// has to go in before the first byte of text.
bool set_nonce_and_aad(EVP_CIPHER_CTX* ctx, ByteView nonce, ByteView aad) {
    return EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), -1, nullptr) == 1 &&
           cipher_update(ctx, nullptr, aad.data(), aad.size());
}

// The library call shared by every seal: encrypt `in` into `out` and give the tag.
bool aes_gcm_seal_raw(EVP_CIPHER_CTX* ctx, ByteView nonce, ByteView aad, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t length, std::uint8_t* tag) {
    int final_length = 0;
    // The tag exists only once the final call has run, so it is fetched last. That call adds no
    // bytes in GCM, so nothing is written past `out + length`.
    return set_nonce_and_aad(ctx, nonce, aad) && cipher_update(ctx, out, in, length) &&
           EVP_CipherFinal_ex(ctx, out + length, &final_length) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAesGcmTagSize), tag) ==
               1;
}

// The library call shared by every open: decrypt `in` into `out` (which may be `in`) and check
// the tag.
bool aes_gcm_open_raw(EVP_CIPHER_CTX* ctx, ByteView nonce, ByteView aad, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t length, AesGcmTag& tag) {
    int final_length = 0;
    // Plaintext reaches `out` before the tag has been checked, and only the final call compares
    // it. Until this returns true the bytes are unproven, and on false the caller must wipe them.
    return set_nonce_and_aad(ctx, nonce, aad) && cipher_update(ctx, out, in, length) &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                               tag.data()) == 1 &&
           EVP_CipherFinal_ex(ctx, out + length, &final_length) == 1;
}

}  // namespace

namespace deterministic {

// The same arguments give the same result. Under one key a nonce must not serve two different
// messages: that would expose how their plaintexts differ and break the authentication.
CryptoResult<AesGcmSealed> aes_gcm_seal_with_nonce(ByteView key, const AesGcmNonce& nonce,
                                                   ByteView aad, ByteView plaintext) {
    if (key.size() != kAesKeySize) return CryptoError::InvalidInput;
    const CipherCtx ctx = keyed_context(key, 1);
    if (!ctx) return CryptoError::KeyRejected;
    AesGcmSealed sealed{Bytes(plaintext.size()), nonce, {}};
    if (!aes_gcm_seal_raw(ctx.get(), nonce, aad, plaintext.data(), sealed.ciphertext.data(),
                          plaintext.size(), sealed.tag.data())) {
        secure_wipe(sealed.ciphertext);
        return CryptoError::AeadFailed;
    }
    return sealed;
}

}  // namespace deterministic

CryptoResult<AesGcmSealed> aes_gcm_seal(ByteView key, ByteView aad, ByteView plaintext) {
    if (key.size() != kAesKeySize) return CryptoError::InvalidInput;
    AesGcmNonce nonce{};
    // Without a random nonce nothing is encrypted.
    if (auto drawn = fill_random(nonce); !drawn) return drawn.error();
    return deterministic::aes_gcm_seal_with_nonce(key, nonce, aad, plaintext);
}

// Writes nonce, ciphertext and tag as one run. With a 12-byte nonce and a 16-byte tag, 100 bytes
// of plaintext need exactly 128: nonce at 0-11, ciphertext at 12-111, tag at 112-127.
CryptoResult<void> aes_gcm_seal_into(ByteView key, ByteView aad, ByteView plaintext,
                                     std::span<std::uint8_t> out) {
    if (key.size() != kAesKeySize ||
        out.size() != kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize) {
        return CryptoError::InvalidInput;
    }
    // A view into `out`: the nonce is drawn straight into its final place and the seal reads it
    // from there.
    const auto nonce = out.first(kAesGcmNonceSize);
    if (auto drawn = fill_random(nonce); !drawn) return drawn.error();
    const CipherCtx ctx = keyed_context(key, 1);
    if (!ctx ||
        !aes_gcm_seal_raw(ctx.get(), nonce, aad, plaintext.data(), out.data() + kAesGcmNonceSize,
                          plaintext.size(), out.data() + kAesGcmNonceSize + plaintext.size())) {
        secure_wipe(out);
        return ctx ? CryptoError::AeadFailed : CryptoError::KeyRejected;
    }
    return {};
}

CryptoResult<void> aes_gcm_open_into(ByteView key, ByteView nonce, ByteView aad,
                                     ByteView ciphertext, ByteView tag,
                                     std::span<std::uint8_t> out) {
    if (tag.size() != kAesGcmTagSize || key.size() != kAesKeySize ||
        out.size() != ciphertext.size()) {
        return CryptoError::InvalidInput;
    }
    const CipherCtx ctx = keyed_context(key, 0);
    if (!ctx) return CryptoError::KeyRejected;
    // The raw open passes on only the nonce's pointer, so its length must be settled before that.
    // Up to here `out` is untouched.
    if (nonce.size() != kAesGcmNonceSize) return CryptoError::InvalidInput;
    // The library takes the tag through a non-const pointer, so it gets a copy instead of the
    // caller's read-only view.
    AesGcmTag tag_copy{};
    std::copy(tag.begin(), tag.end(), tag_copy.begin());
    const bool opened = aes_gcm_open_raw(ctx.get(), nonce, aad, ciphertext.data(), out.data(),
                                         ciphertext.size(), tag_copy);
    secure_wipe(tag_copy);
    if (!opened) {
        secure_wipe(out);
        return CryptoError::AeadFailed;
    }
    return {};
}

CryptoResult<SecureBytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad,
                                       ByteView ciphertext, ByteView tag) {
    // Checked before the allocation, so a call with a bad key or tag size reserves no memory.
    if (tag.size() != kAesGcmTagSize || key.size() != kAesKeySize) return CryptoError::InvalidInput;
    // Not zeroed first: decryption writes every byte, and a failed open wipes them all.
    SecureBytes plaintext = secure_bytes_to_overwrite(ciphertext.size());
    // An error found before decryption leaves the buffer unset; it is dropped here and never
    // handed out.
    if (auto opened = aes_gcm_open_into(key, nonce, aad, ciphertext, tag, plaintext); !opened) {
        return opened.error();
    }
    return plaintext;
}

// Expects the ciphertext with its tag right behind it and returns the plaintext's length. A
// 116-byte buffer with a 16-byte tag gives 100; the old tag bytes stay behind the plaintext for
// the caller to cut off. A buffer holding just a tag is valid and gives 0.
CryptoResult<std::size_t> aes_gcm_open_in_place(ByteView key, ByteView nonce, ByteView aad,
                                                std::span<std::uint8_t> buffer) {
    if (buffer.size() < kAesGcmTagSize || key.size() != kAesKeySize) {
        return CryptoError::InvalidInput;
    }
    const CipherCtx ctx = keyed_context(key, 0);
    if (!ctx) return CryptoError::KeyRejected;
    if (nonce.size() != kAesGcmNonceSize) return CryptoError::InvalidInput;
    const std::size_t length = buffer.size() - kAesGcmTagSize;
    AesGcmTag tag{};
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), tag.begin());
    const bool opened =
        aes_gcm_open_raw(ctx.get(), nonce, aad, buffer.data(), buffer.data(), length, tag);
    secure_wipe(tag);
    if (!opened) {
        // The ciphertext was overwritten in place, so after a failure the buffer cannot be tried
        // again.
        secure_wipe(buffer);
        return CryptoError::AeadFailed;
    }
    return length;
}

}  // namespace velmir
