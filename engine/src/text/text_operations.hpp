#pragma once
// The four operations that open a group key: text encryption and decryption, and the begins of
// file encryption and decryption, each with the caller's limits and its core inside the gateway
// sequence.

#include "ipc-proto/request.hpp"
#include "state/caller_key.hpp"
#include "state/engine_state.hpp"
#include "state/op_outcome.hpp"

namespace velmir::engine {

inline constexpr std::uint64_t kAgentTextLimit = 1'048'576;
inline constexpr std::uint64_t kHostTextLimit = 768'000;
inline constexpr std::uint64_t kAgentFileLimit = 2'147'483'648;
inline constexpr std::uint64_t kHostFileLimit = 104'857'600;

OpOutcome encrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::EncryptArgs& args, SteadyTime deadline);
OpOutcome decrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::DecryptArgs& args, SteadyTime deadline);
OpOutcome begin_file_encryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileEncryptArgs& args, SteadyTime deadline);
OpOutcome begin_file_decryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileDecryptArgs& args, SteadyTime deadline);

}  // namespace velmir::engine
