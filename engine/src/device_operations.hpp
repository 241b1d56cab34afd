#pragma once
// The operations on the device itself: registration with the gateway, reset and first creation
// of the identity, the custody self-test they share with diagnosis, and diagnosis.

#include "engine/engine_state.hpp"
#include "engine/op_outcome.hpp"
#include "ipc-proto/request.hpp"
#include "key-provider/custody.hpp"

namespace velmir::engine {

inline constexpr std::uint32_t kEventFolderMovedAside = 6023;

OpOutcome register_device_op(EngineState& state, const ipc::RegisterArgs& args,
                             SteadyTime deadline);
OpOutcome reset_identity_op(EngineState& state);
OpOutcome create_identity_op(EngineState& state);
OpOutcome diagnose_op(EngineState& state);

// Seals 32 fresh random bytes and opens them again; the custody that sealed them, KeyProtector
// when what comes back differs.
keys::KeyResult<keys::CustodyKind> test_custody_round_trip(const keys::CustodyProvider& custody);

}  // namespace velmir::engine
