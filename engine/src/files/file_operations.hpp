#pragma once
// The begins of file encryption and decryption: each with the caller's limit and a place in the
// session table, the group key opened inside the gateway sequence, the file key derived from the
// header, and the session opened once the operation has been reported.

#include <cstdint>

#include "core/caller_key.hpp"
#include "core/op_outcome.hpp"
#include "ipc-proto/request.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// The largest file the browser host may protect; the agent's is the pipe's own size limit.
inline constexpr std::uint64_t kHostFileLimit = 104'857'600;

OpOutcome begin_file_encryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileEncryptArgs& args, SteadyTime deadline);
OpOutcome begin_file_decryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileDecryptArgs& args, SteadyTime deadline);

}  // namespace velmir::engine
