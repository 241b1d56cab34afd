#pragma once
// The device identity: an ML-KEM key pair and its device id, sealed in "identity.sealed". Making
// one (with a self-test of the key pair), opening it, unsealing its secret key for one operation,
// and the three identity commands: open or create, replace, probe.

#include <cstdint>
#include <optional>
#include <string>

#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/identity_seal.hpp"
#include "key-provider/key_provider_error.hpp"
#include "key-provider/locked_buffer.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::key_provider {

// What the identity commands find: no identity, one not registered yet, or one that cannot be
// opened. The engine names these states on the pipe.
enum class IdentityState : std::uint8_t { NoIdentity, Unregistered, Degraded };

struct IdentityStore {
    std::string identity_path;  // of "identity.sealed"
    const CustodyProvider& custody;
    MlKemSuite suite;  // for a new identity
};

struct IdentityInfo {
    std::string device_id;
    Bytes public_key;
    MlKemSuite suite;
    CustodyKind custody;
};

enum class IdentityOpenState : std::uint8_t { Opened, Absent, Unusable };

struct IdentityOpenOutcome {
    IdentityOpenState state;
    std::optional<IdentityInfo> info;  // with Opened only
};

struct GeneratedIdentity {
    IdentityInfo info;
    Bytes seal;  // the bytes of "identity.sealed", not stored yet
};

struct IdentityStatus {
    IdentityState state;
    std::optional<IdentityInfo> info;
};

KeyResult<GeneratedIdentity> generate_identity(const CustodyProvider& custody, MlKemSuite suite);

// The raw ML-KEM secret key (2400 or 3168 bytes) in locked memory, owned by the caller.
KeyResult<LockedBuffer> unseal_device_secret_key(const CustodyProvider& custody,
                                                 const IdentitySealFields& seal);

// Opened, Absent or Unusable; NoLockedMemory and storage failures are errors, never Unusable.
KeyResult<IdentityOpenOutcome> open_identity(const IdentityStore& store);
KeyResult<IdentityOpenOutcome> read_identity_file(const IdentityStore& store);
// The same check over the bytes of "identity.sealed" as already read: Opened or Unusable.
KeyResult<IdentityOpenOutcome> open_identity_bytes(const CustodyProvider& custody, ByteView file);

// init: opens the stored identity, or creates one when there is none; never overwrites an
// unusable one (CannotOpen).
KeyResult<IdentityStatus> open_or_create_identity(const IdentityStore& store);
// reset: stores a new identity in place of whatever the file held.
KeyResult<IdentityStatus> replace_identity(const IdentityStore& store);
// status: no_identity, degraded or unregistered; writes nothing.
KeyResult<IdentityStatus> probe_identity(const IdentityStore& store);

// Removes "client_cert.sealed", then "state.sealed", beside the identity file, each while holding
// its lock file, so that no update of the earlier identity's state can be half-way through.
KeyResult<void> remove_stale_sealed_files(const std::string& identity_path);

// Stores a new identity's seal (over the old one with Replace, only where none is with
// CreateOnly), then removes the sealed files of whatever identity was there before. Once the
// seal is in place the removal always runs, also when the folder could not be flushed after it:
// the new identity never sits beside the old one's files. That flush failure is reported after.
KeyResult<WriteNewOutcome> store_identity_seal(const std::string& identity_path, ByteView seal,
                                               WriteMode mode);

}  // namespace velmir::key_provider
