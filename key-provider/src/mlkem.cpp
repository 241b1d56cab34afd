/*
 * Runs ML-KEM key generation, encapsulation and decapsulation on PQClean for either supported
 * suite. The randomised functions check their input, draw random bytes and pass them to the
 * variants in the deterministic namespace, which check again and make the call; decapsulation
 * needs no randomness and calls the backend itself. Calls into PQClean go through call_pqclean,
 * which wipes the stack they used. Secret outputs of a failed backend call are wiped before the
 * error is returned.
 */
#include "key-provider/mlkem.hpp"

#include <array>

#include "base/random.hpp"
#include "deterministic.hpp"
#include "mlkem_backend.hpp"
#include "mlkem_input_checks.hpp"

namespace velmir::key_provider {
namespace {

constexpr std::size_t kSeedSize = 64;
constexpr std::size_t kMessageSize = 32;

const MlKemBackend* backend_for(MlKemSuite suite) {
    switch (suite) {
        case MlKemSuite::MlKem768:
            return &mlkem768_backend();
        case MlKemSuite::MlKem1024:
            return &mlkem1024_backend();
    }
    // Reached for a value outside the two enumerators, such as one cast from an unknown byte;
    // callers turn the null into InvalidInput.
    return nullptr;
}

// Wipes the stack a call into PQClean has just used. Called from the frame that made the call, so
// its area starts where the library's frames started. Kept apart and unsanitized so that the area
// is one plain block of this frame.
[[gnu::noinline, gnu::no_sanitize_address]] void scrub_pqclean_stack() noexcept {
    unsigned char area[kPqcleanStackScrubBytes];
    secure_wipe(area, sizeof area);
    // Makes the compiler assume the array is read, so that neither it nor its wipe is optimised
    // away.
    asm volatile("" : : "r"(area) : "memory");
}

template <class Call>
int call_pqclean(const Call& call) noexcept {
    const int result = call();
    // Done before anyone looks at the result, so a failed call has its stack wiped as well.
    scrub_pqclean_stack();
    return result;
}

// Randomness drawn for one call and wiped when the call ends.
template <std::size_t N>
struct Coins {
    std::array<std::uint8_t, N> bytes{};
    ~Coins() { secure_wipe(bytes); }
};

}  // namespace

namespace deterministic {

CryptoResult<Bytes> mlkem_generate_key_pair_from_seed(MlKemSuite suite, ByteView seed,
                                                      LockedBuffer& secret_key) {
    const MlKemBackend* backend = backend_for(suite);
    // The backend takes bare pointers without lengths, so a wrong size must be stopped here or it
    // would read or write out of bounds.
    if (backend == nullptr || seed.size() != kSeedSize ||
        secret_key.length() != mlkem_sizes(suite).secret_key) {
        return CryptoError::InvalidInput;
    }
    Bytes public_key(mlkem_sizes(suite).public_key);
    if (call_pqclean([&] {
            return backend->keypair_derand(public_key.data(), secret_key.data(), seed.data());
        }) != 0) {
        secure_wipe(secret_key.bytes());
        return CryptoError::KemFailed;
    }
    return public_key;
}

CryptoResult<MlKemEncapsulation> mlkem_encapsulate_with_message(MlKemSuite suite,
                                                                ByteView public_key,
                                                                ByteView message) {
    const MlKemBackend* backend = backend_for(suite);
    if (backend == nullptr || public_key.size() != mlkem_sizes(suite).public_key ||
        message.size() != kMessageSize) {
        return CryptoError::InvalidInput;
    }
    // Has to follow the size check: the function subtracts 32 from the key's length, which would
    // wrap for a shorter key.
    if (!mlkem_encapsulation_key_is_reduced(public_key)) return CryptoError::KeyRejected;
    MlKemEncapsulation out{Bytes(mlkem_sizes(suite).ciphertext),
                           SecureBytes(kMlKemSharedSecretSize)};
    if (call_pqclean([&] {
            return backend->enc_derand(out.ciphertext.data(), out.shared_secret.data(),
                                       public_key.data(), message.data());
        }) != 0) {
        secure_wipe(out.shared_secret);
        return CryptoError::KemFailed;
    }
    return out;
}

}  // namespace deterministic

// The caller passes secret_key already set to the suite's exact length, 2400 bytes for ML-KEM-768,
// and gets the public key back as the result.
CryptoResult<Bytes> mlkem_generate_key_pair(MlKemSuite suite, LockedBuffer& secret_key) {
    if (backend_for(suite) == nullptr || secret_key.length() != mlkem_sizes(suite).secret_key) {
        return CryptoError::InvalidInput;
    }
    Coins<kSeedSize> seed;
    if (!fill_random(seed.bytes)) return CryptoError::KemFailed;
    return deterministic::mlkem_generate_key_pair_from_seed(suite, seed.bytes, secret_key);
}

CryptoResult<MlKemEncapsulation> mlkem_encapsulate(MlKemSuite suite, ByteView public_key) {
    if (backend_for(suite) == nullptr || public_key.size() != mlkem_sizes(suite).public_key) {
        return CryptoError::InvalidInput;
    }
    // Tested before any randomness is drawn, so a rejected key costs none.
    if (!mlkem_encapsulation_key_is_reduced(public_key)) return CryptoError::KeyRejected;
    Coins<kMessageSize> message;
    if (!fill_random(message.bytes)) return CryptoError::KemFailed;
    return deterministic::mlkem_encapsulate_with_message(suite, public_key, message.bytes);
}

CryptoResult<SecureBytes> mlkem_decapsulate(MlKemSuite suite, ByteView secret_key,
                                            ByteView ciphertext) {
    const MlKemBackend* backend = backend_for(suite);
    if (backend == nullptr || secret_key.size() != mlkem_sizes(suite).secret_key ||
        ciphertext.size() != mlkem_sizes(suite).ciphertext) {
        return CryptoError::InvalidInput;
    }
    // Relies on the length check above, because it slices the key at fixed offsets.
    if (!mlkem_decapsulation_key_hash_matches(suite, secret_key)) return CryptoError::KeyRejected;
    SecureBytes shared_secret(kMlKemSharedSecretSize);
    // A ciphertext made for another key is not reported as an error: ML-KEM yields a pseudorandom
    // secret instead, so the mismatch shows only when the secret is used.
    if (call_pqclean([&] {
            return backend->dec(shared_secret.data(), ciphertext.data(), secret_key.data());
        }) != 0) {
        secure_wipe(shared_secret);
        return CryptoError::KemFailed;
    }
    return shared_secret;
}

}  // namespace velmir::key_provider
