#pragma once
// Text encryption and decryption: each with the caller's limit and its core inside the gateway
// sequence.

#include "core/caller_key.hpp"
#include "core/op_outcome.hpp"
#include "ipc-proto/request.hpp"
#include "state/engine_state.hpp"
#include "text/text_token.hpp"

namespace velmir::engine {

// The agent may protect as much text as a token holds; the browser host less.
inline constexpr std::uint64_t kAgentTextLimit = kMaxTextPlaintext;
inline constexpr std::uint64_t kHostTextLimit = 768'000;

OpOutcome encrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::EncryptArgs& args, SteadyTime deadline);
OpOutcome decrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::DecryptArgs& args, SteadyTime deadline);

}  // namespace velmir::engine
