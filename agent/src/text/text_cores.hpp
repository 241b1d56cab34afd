#pragma once
// A text into a token for one group, and a token back into its text, by asking the engine; the
// agent never holds a key. The commands of the main and tools windows and the Desktop Assist jobs
// all run these two cores, so the checks, the errors and the session's fate are the same
// everywhere.
//
// Each core checks its input before anything else (nothing reaches the engine on bad input),
// then takes the live session's token and asks the engine without holding the session mutex, so
// a slow engine holds up no other command; an engine answer "login_required" removes the session
// that sent the token, unless another has replaced it meanwhile.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "ipc-proto/limits.hpp"
#include "limits.hpp"
#include "text/latency.hpp"

namespace velmir::agent::text {

struct EncryptTextReply {
    std::string token;
    std::optional<Latency> latency;
};

struct DecryptTextReply {
    SecureString text;  // valid UTF-8
    std::string group_id;
    std::string user_id;
    std::uint64_t gdek_version = 0;  // 0 when the engine gave no unsigned integer
    std::optional<Latency> latency;
};

// The most a text may hold, and the first token length refused: what the pipe carries.
inline constexpr std::size_t kMaxTextBytes = limits::kTextBytes;
inline constexpr std::size_t kTokenLengthRefused = ipc_proto::kMaxTokenLength + 1;
static_assert(kMaxTextBytes == 1'048'576);

// Encrypts `text` for the group: "bad_input" for an empty text or a group id that is not a
// lower-case UUID text, "too_large" for a text over kMaxTextBytes, "not_signed_in" without a live
// session, else the engine's answer (its error as it comes).
Result<EncryptTextReply, engine_client::CommandError> encrypt_text_for_group(
    const ipc_pipe::EngineClientConfig& engine, account::SessionStore& session,
    std::string_view text, std::string_view group_id);

// Decrypts a token as pasted or selected: trimmed of Unicode white space, it must start with
// "vel:" in any case and be under kTokenLengthRefused bytes ("bad_token"); it is sent with the
// prefix in upper case and the rest unchanged. A plaintext that is not UTF-8 is "not_text".
Result<DecryptTextReply, engine_client::CommandError> decrypt_token_text(
    const ipc_pipe::EngineClientConfig& engine, account::SessionStore& session,
    std::string_view token);

// The replies as the pages get them, members in declared order, an absent latency as null. A
// token of a megabyte is moved into its reply, not copied.
nlohmann::ordered_json encrypt_text_reply_json(EncryptTextReply reply);
nlohmann::ordered_json decrypt_text_reply_json(const DecryptTextReply& reply);

}  // namespace velmir::agent::text
