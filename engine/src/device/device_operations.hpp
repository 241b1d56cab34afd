#pragma once
// The operations on the device itself: registration with the gateway, reset and first creation
// of the identity, the custody self-test they share with diagnosis, and diagnosis.

#include "core/op_outcome.hpp"
#include "ipc-proto/request.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/identity.hpp"
#include "key-provider/key_provider_error.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

inline constexpr std::uint32_t kEventFolderMovedAside = 6023;

OpOutcome register_device_op(EngineState& state, const ipc_proto::RegisterArgs& args,
                             SteadyTime deadline);
OpOutcome reset_identity_op(EngineState& state);
OpOutcome create_identity_op(EngineState& state);
OpOutcome diagnose_op(EngineState& state);

// Seals 32 fresh random bytes and opens them again; the custody that sealed them, KeyProtector
// when what comes back differs.
key_provider::KeyResult<key_provider::CustodyKind> test_custody_round_trip(
    const key_provider::CustodyProvider& custody);

// A new identity written to "identity.sealed" only when no file has that name (AlreadyExists
// otherwise, the existing file untouched); leftover state and certificate files of an earlier
// identity are removed after it.
key_provider::KeyResult<key_provider::IdentityInfo> create_identity_exclusive(
    const key_provider::IdentityStore& store);

}  // namespace velmir::engine
