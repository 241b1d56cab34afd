#pragma once
// AES-256-GCM under a nonce the call draws itself: the one authenticated cipher of the system
// (sealed files, the account's key store).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "base/secure_bytes.hpp"

namespace velmir {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

using AesGcmNonce = std::array<std::uint8_t, kAesGcmNonceSize>;
using AesGcmTag = std::array<std::uint8_t, kAesGcmTagSize>;

// Nonce and tag always travel apart from the ciphertext.
struct AesGcmSealed {
    Bytes ciphertext;
    AesGcmNonce nonce;
    AesGcmTag tag;
};

// AES-256-GCM under a fresh random 12-byte nonce drawn inside every call; callers never choose
// or count nonces.
CryptoResult<AesGcmSealed> aes_gcm_seal(ByteView key, ByteView aad, ByteView plaintext);

// The plaintext in a new buffer, or AeadFailed when the tag does not match.
CryptoResult<SecureBytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad,
                                       ByteView ciphertext, ByteView tag);

// The sealed form nonce ‖ ciphertext ‖ tag written into the caller's `out`, which must be exactly
// 28 bytes longer than the plaintext (a file chunk's layout: no copy between buffers). A failed
// seal wipes `out`.
CryptoResult<void> aes_gcm_seal_into(ByteView key, ByteView aad, ByteView plaintext,
                                     std::span<std::uint8_t> out);

// The plaintext written into the caller's `out`, which must be as long as the ciphertext (so a
// secret can be opened straight into memory of the caller's choosing). A failed open wipes `out`.
CryptoResult<void> aes_gcm_open_into(ByteView key, ByteView nonce, ByteView aad,
                                     ByteView ciphertext, ByteView tag,
                                     std::span<std::uint8_t> out);

// `buffer` holds ciphertext then tag; the plaintext replaces the ciphertext at its start and its
// length (buffer size - 16) is returned. A failed open wipes the whole buffer.
CryptoResult<std::size_t> aes_gcm_open_in_place(ByteView key, ByteView nonce, ByteView aad,
                                                std::span<std::uint8_t> buffer);

// The deterministic core of aes_gcm_seal, for known-answer tests alone: nothing else chooses a
// nonce.
namespace deterministic {
CryptoResult<AesGcmSealed> aes_gcm_seal_with_nonce(ByteView key, const AesGcmNonce& nonce,
                                                   ByteView aad, ByteView plaintext);
}  // namespace deterministic

}  // namespace velmir
