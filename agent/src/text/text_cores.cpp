/*
 * Both cores run the same path: check the input, take the live session, time the engine call, hand
 * the answer to the session's settle, and only then read it. That order matters, because settle
 * may end the session whose token was sent, and what is read from the answer has to be copied or
 * decoded before the answer goes. Text crosses the pipe as base64url in both directions, while
 * tokens cross as strings. The JSON builders turn a finished reply into what the pages get.
 */
#include "text/text_cores.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "base/base64url.hpp"
#include "base/secure_bytes.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "engine_client/engine_calls.hpp"
#include "shell-fw/json_write.hpp"
#include "text_checks.hpp"

namespace velmir::agent::text {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;
using Clock = std::chrono::steady_clock;

}  // namespace

Result<EncryptTextReply, CommandError> encrypt_text_for_group(
    const ipc_pipe::EngineClientConfig& engine, account::SessionStore& session,
    std::string_view text, std::string_view group_id) {
    if (text.empty() || !parse_uuid(group_id)) {
        return command_error(AgentErrorCode::bad_input);
    }
    // The limit counts raw bytes, before base64url makes them a third longer: a text of 1,048,576
    // bytes goes out as about 1.4 million characters.
    if (text.size() > kMaxTextBytes) return command_error(ipc_proto::ErrorCode::too_large);
    // Encoded before the live-session check, into a buffer wiped when it goes; the request takes
    // the bearer from the session's copy where it lies.
    SecureBytes encoded =
        secure_bytes_to_overwrite(static_cast<std::size_t>(base64url_encoded_length(text.size())));
    // A view into `encoded`, not a copy, so `encoded` has to stay alive and unresized until the
    // engine call returns.
    const std::span<char> plaintext(reinterpret_cast<char*>(encoded.data()), encoded.size());
    base64url_encode_into(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          plaintext);

    auto live = session.check_live();
    if (!live) return live.error();

    const auto started = Clock::now();
    auto answer = engine_client::call_engine(
        engine, {ipc_proto::EngineOp::encrypt,
                 ipc_proto::EncryptArgs{live->token(), group_id, live->user_id(),
                                        std::string_view(plaintext.data(), plaintext.size()),
                                        DataKind::text, std::nullopt}});
    // Taken before settle, so that the session's own work does not count as engine time.
    const auto elapsed = Clock::now() - started;
    // Comes before the error check because settle must see failed answers too: "login_required" is
    // what makes it remove the session.
    answer = live->settle(std::move(answer));
    if (!answer) return answer.error();

    const auto result = answer->read<ipc_proto::EncryptionRead>();
    // An answer can be free of errors and still lack its token; that ends as "internal" rather
    // than as a reply with an empty token.
    if (!result.token) return command_error(ipc_proto::ErrorCode::internal);
    EncryptTextReply reply;
    reply.token = std::string(*result.token);
    reply.latency = parse_latency(result.latency, elapsed);
    return reply;
}

Result<DecryptTextReply, CommandError> decrypt_token_text(
    const ipc_pipe::EngineClientConfig& engine, account::SessionStore& session,
    std::string_view token) {
    const std::string_view trimmed = trim_unicode_white_space(token);
    // The lower bound is also what allows the comparison below to read four bytes.
    if (trimmed.size() < 4 || trimmed.size() >= kTokenLengthRefused) {
        return command_error(ipc_proto::ErrorCode::bad_token);
    }
    const bool prefixed =
        std::equal(trimmed.begin(), trimmed.begin() + 4, "vel:", [](char a, char b) {
            // Folds ASCII capitals only, whatever the locale: 'V' becomes 'v', and ':' is compared
            // as it is.
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    if (!prefixed) return command_error(ipc_proto::ErrorCode::bad_token);
    // Only the prefix is rewritten, since case matters in base64url-like text: " Vel:AbC " is
    // trimmed and sent as "VEL:AbC".
    std::string sent = "VEL:";
    sent.append(trimmed.substr(4));

    auto live = session.check_live();
    if (!live) return live.error();

    const auto started = Clock::now();
    auto answer = engine_client::call_engine(
        engine, {ipc_proto::EngineOp::decrypt,
                 ipc_proto::DecryptArgs{live->token(), sent, DataKind::text, std::nullopt}});
    const auto elapsed = Clock::now() - started;
    answer = live->settle(std::move(answer));
    if (!answer) return answer.error();

    // The base64url text stays in the reply's buffer, which is wiped when the answer goes; it is
    // decoded straight into the reply's wiped text.
    const auto result = answer->read<ipc_proto::DecryptionRead>();
    if (!result.plaintext) return command_error(ipc_proto::ErrorCode::internal);
    DecryptTextReply reply;
    const auto length = base64url_decoded_length(*result.plaintext);
    // A length that cannot be worked out and a decode that fails end in the same "internal" error.
    // The text is sized first because the decoder writes into it in place.
    bool decoded = length.has_value();
    if (decoded) {
        reply.text.resize(*length);
        decoded = crypto_base64url_decode_into(
            *result.plaintext,
            std::span(reinterpret_cast<std::uint8_t*>(reply.text.data()), *length));
    }
    if (!decoded) return command_error(ipc_proto::ErrorCode::internal);
    // Checked here because the JSON library throws when it serialises a string that is not UTF-8.
    if (!is_valid_utf8(reply.text)) return command_error(AgentErrorCode::not_text);
    if (!result.group_id || !result.user_id) return command_error(ipc_proto::ErrorCode::internal);
    reply.group_id = std::string(*result.group_id);
    reply.user_id = std::string(*result.user_id);
    reply.gdek_version = result.gdek_version.value_or(0);
    reply.latency = parse_latency(result.latency, elapsed);
    return reply;
}

// Takes the reply by value so the token can be moved out; a caller that passes an lvalue still
// pays for a copy.
nlohmann::ordered_json encrypt_text_reply_json(EncryptTextReply reply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["token"] = std::move(reply.token);
    out["latency"] = latency_json(reply.latency);
    return out;
}

nlohmann::ordered_json decrypt_text_reply_json(const DecryptTextReply& reply) {
    // The 5 matches the members set below; keep the two in step when adding one.
    nlohmann::ordered_json out = shell_fw::json_record(5);
    out["text"] = std::string_view(reply.text);
    out["group_id"] = reply.group_id;
    out["user_id"] = reply.user_id;
    out["gdek_version"] = reply.gdek_version;
    out["latency"] = latency_json(reply.latency);
    return out;
}

}  // namespace velmir::agent::text
