#include "key-provider/identity.hpp"

#include <openssl/crypto.h>

#include "base/aes_gcm.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/error_kinds.hpp"
#include "open_data_folder.hpp"

namespace velmir::key_provider {
namespace {

// Encapsulates to the new public key and decapsulates with the new secret key: the pair must
// agree before it is ever stored. The shared secrets wipe themselves.
KeyResult<void> self_test_key_pair(MlKemSuite suite, ByteView public_key,
                                   const LockedBuffer& secret_key) {
    auto sent = mlkem_encapsulate(suite, public_key);
    if (!sent) return KeyProviderError(sent.error());
    auto received =
        mlkem_decapsulate(suite, secret_key.locked_secret_bytes(), sent.value().ciphertext);
    if (!received) return KeyProviderError(received.error());
    const SecureBytes& a = sent.value().shared_secret;
    const SecureBytes& b = received.value();
    if (a.size() != b.size() || CRYPTO_memcmp(a.data(), b.data(), a.size()) != 0) {
        return KeyProviderError(CryptoError::KemFailed);
    }
    return {};
}

IdentityInfo info_of(const IdentitySealFields& seal) {
    return {std::string(seal.device_id), Bytes(seal.public_key.begin(), seal.public_key.end()),
            seal.suite, seal.custody};
}

IdentityStatus unregistered(IdentityInfo info) {
    return {IdentityState::Unregistered, std::move(info)};
}

// What a stored identity reports: unregistered when it opens, degraded when it does not; none
// when there is no identity file.
std::optional<IdentityStatus> stored_status(IdentityOpenOutcome& outcome) {
    switch (outcome.state) {
        case IdentityOpenState::Opened:
            return unregistered(std::move(*outcome.info));
        case IdentityOpenState::Unusable:
            return IdentityStatus{IdentityState::Degraded, std::nullopt};
        case IdentityOpenState::Absent:
            break;
    }
    return std::nullopt;
}

// The sealed files of an earlier identity, removed from the one open folder.
KeyResult<void> remove_stale_sealed_files_in(const platform::PrivateFolder& folder) {
    KeyResult<void> outcome;
    for (const std::string name : {kClientCertFileName, kStateFileName}) {
        // Held while deleting: a writer of the earlier identity's state that is still under way
        // finishes first, and one that comes later finds the file gone.
        auto lock = lock_data_file_in(folder, name + kLockFileSuffix);
        if (!lock) return lock.error();
        auto removed = remove_data_file_in(folder, name);
        if (removed) continue;
        // A file that is gone although its removal failed (the folder could not be flushed after
        // it) is no reason to keep the next one: the failure is reported once all are gone.
        const auto still_there = is_link_or_folder_in(folder, name);
        if (!still_there || still_there.value()) return removed.error();
        if (outcome) outcome = removed;
    }
    return outcome;
}

}  // namespace

KeyResult<GeneratedIdentity> generate_identity(const CustodyProvider& custody, MlKemSuite suite) {
    auto secret_key = alloc_locked(mlkem_sizes(suite).secret_key);
    if (!secret_key) return secret_key.error();
    auto public_key = mlkem_generate_key_pair(suite, secret_key.value());
    if (!public_key) return KeyProviderError(public_key.error());
    auto device_id = new_device_id();
    if (!device_id) return KeyProviderError(device_id.error());
    if (auto tested = self_test_key_pair(suite, public_key.value(), secret_key.value()); !tested) {
        return tested.error();
    }

    auto data_key = random_locked_key();
    if (!data_key) return data_key.error();
    auto sealed_key = custody.seal(data_key.value().locked_secret_bytes());
    if (!sealed_key) return sealed_key.error();
    const CustodyKind kind = sealed_key.value().kind;
    auto aad = identity_seal_aad(kind, suite, device_id.value(), public_key.value());
    if (!aad) return KeyProviderError(aad.error());
    auto sealed = aes_gcm_seal(data_key.value().locked_secret_bytes(), aad.value(),
                               secret_key.value().locked_secret_bytes());
    if (!sealed) return KeyProviderError(sealed.error());

    const AesGcmSealed& s = sealed.value();
    auto seal = encode_identity_seal({kind, suite, device_id.value(), public_key.value(),
                                      sealed_key.value().wrapped, s.nonce, s.ciphertext, s.tag});
    if (!seal) return KeyProviderError(seal.error());
    return GeneratedIdentity{
        IdentityInfo{std::move(device_id).value(), std::move(public_key).value(), suite, kind},
        std::move(seal).value()};
}

KeyResult<LockedBuffer> unseal_device_secret_key(const CustodyProvider& custody,
                                                 const IdentitySealFields& seal) {
    auto data_key = custody.unseal(seal.custody, seal.wrapped_key);
    if (!data_key) return data_key.error();
    auto aad = identity_seal_aad(seal.custody, seal.suite, seal.device_id, seal.public_key);
    if (!aad) return KeyProviderError(aad.error());
    auto secret_key = alloc_locked(seal.ciphertext.size() + seal.tag.size());
    if (!secret_key) return secret_key.error();
    LockedBuffer& buffer = secret_key.value();
    std::copy(seal.ciphertext.begin(), seal.ciphertext.end(), buffer.data());
    std::copy(seal.tag.begin(), seal.tag.end(), buffer.data() + seal.ciphertext.size());
    // A failed open has wiped the buffer; it is released on the way out.
    auto opened = aes_gcm_open_in_place(data_key.value().locked_secret_bytes(), seal.nonce,
                                        aad.value(), buffer.bytes());
    if (!opened) return KeyProviderError(opened.error());
    buffer.set_length(opened.value());
    return secret_key;
}

KeyResult<IdentityOpenOutcome> open_identity(const IdentityStore& store) {
    auto file = read_data_file(store.identity_path);
    if (!file) return file.error();
    if (!file.value()) return IdentityOpenOutcome{IdentityOpenState::Absent, std::nullopt};
    return open_identity_bytes(store.custody, *file.value());
}

KeyResult<IdentityOpenOutcome> open_identity_bytes(const CustodyProvider& custody, ByteView file) {
    auto seal = parse_identity_seal(file);
    if (!seal) return IdentityOpenOutcome{IdentityOpenState::Unusable, std::nullopt};
    auto secret_key = unseal_device_secret_key(custody, seal.value());
    if (!secret_key) {
        if (secret_key.error() == fail::kNoLockedMemory) return secret_key.error();
        return IdentityOpenOutcome{IdentityOpenState::Unusable, std::nullopt};
    }
    secret_key.value().release();
    return IdentityOpenOutcome{IdentityOpenState::Opened, info_of(seal.value())};
}

KeyResult<IdentityOpenOutcome> read_identity_file(const IdentityStore& store) {
    return open_identity(store);
}

KeyResult<IdentityStatus> open_or_create_identity(const IdentityStore& store) {
    auto opened = open_identity(store);
    if (!opened) return opened.error();
    if (auto stored = stored_status(opened.value())) {
        // An unusable identity is never overwritten here.
        if (stored->state != IdentityState::Unregistered) return fail::kCannotOpen;
        return std::move(*stored);
    }
    auto generated = generate_identity(store.custody, store.suite);
    if (!generated) return generated.error();
    auto written =
        store_identity_seal(store.identity_path, generated.value().seal, WriteMode::CreateOnly);
    if (!written) return written.error();
    if (written.value() == WriteNewOutcome::Created) {
        return unregistered(std::move(generated.value().info));
    }
    // Another writer stored an identity in between: that one is the identity now.
    auto winner = open_identity(store);
    if (!winner) return winner.error();
    if (winner.value().state != IdentityOpenState::Opened) return fail::kCannotOpen;
    return unregistered(std::move(*winner.value().info));
}

KeyResult<IdentityStatus> replace_identity(const IdentityStore& store) {
    auto generated = generate_identity(store.custody, store.suite);
    if (!generated) return generated.error();
    if (auto written =
            store_identity_seal(store.identity_path, generated.value().seal, WriteMode::Replace);
        !written) {
        return written.error();
    }
    return unregistered(std::move(generated.value().info));
}

KeyResult<IdentityStatus> probe_identity(const IdentityStore& store) {
    auto opened = open_identity(store);
    if (!opened) return opened.error();
    auto stored = stored_status(opened.value());
    if (!stored) return IdentityStatus{IdentityState::NoIdentity, std::nullopt};
    return std::move(*stored);
}

KeyResult<void> remove_stale_sealed_files(const std::string& identity_path) {
    const auto parts = split_data_path(identity_path);
    if (!parts) return fail::kStorage;
    auto folder = open_data_folder(parts->folder);
    if (!folder) return folder.error();
    return remove_stale_sealed_files_in(*folder);
}

KeyResult<WriteNewOutcome> store_identity_seal(const std::string& identity_path, ByteView seal,
                                               WriteMode mode) {
    const auto parts = split_data_path(identity_path);
    if (!parts) return fail::kStorage;
    // The seal, the locks and the removals all go through this one checked folder: a folder
    // swapped in under its path in between must neither lose its files nor keep the old
    // identity's state beside the new identity.
    auto folder = open_data_folder(parts->folder);
    if (!folder) return folder.error();
    auto written =
        write_data_file_in(*folder, parts->name, seal, mode, platform::system_wall_clock());
    if (!written) return written.error();
    if (written.value().outcome == WriteNewOutcome::TargetExists) return written.value().outcome;
    if (auto removed = remove_stale_sealed_files_in(*folder); !removed) return removed.error();
    if (!written.value().flushed) return fail::kStorage;
    return written.value().outcome;
}

}  // namespace velmir::key_provider
