#include "text/text_cores.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "app_state.hpp"
#include "base/base64url.hpp"
#include "base/secure_bytes.hpp"
#include "base/utf8.hpp"
#include "engine_client/engine_calls.hpp"
#include "shell-fw/json_write.hpp"
#include "text_checks.hpp"

namespace velmir::agent {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;
using Clock = std::chrono::steady_clock;

std::uint64_t u64_or_zero(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// A text member of an engine result, or none; the caller may move it out.
std::string* text_member(nlohmann::json& result, const char* key) {
    if (!result.is_object()) return nullptr;
    const auto found = result.find(key);
    return found != result.end() && found->is_string() ? &found->get_ref<std::string&>() : nullptr;
}

}  // namespace

bool is_lower_case_group_id(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Result<EncryptTextReply, CommandError> encrypt_text_for_group(AppState& state,
                                                              std::string_view text,
                                                              std::string_view group_id) {
    if (text.empty() || !is_lower_case_group_id(group_id)) {
        return command_error(AgentErrorCode::bad_input);
    }
    if (text.size() > kMaxTextBytes) return command_error(ipc_proto::ErrorCode::too_large);
    // Encoded before the live-session check, into a buffer wiped when it goes; the request takes
    // the bearer from the session's copy where it lies.
    SecureBytes encoded =
        secure_bytes_to_overwrite(static_cast<std::size_t>(base64url_encoded_length(text.size())));
    const std::span<char> plaintext(reinterpret_cast<char*>(encoded.data()), encoded.size());
    base64url_encode_into(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          plaintext);

    auto live = state.account.session.check_live();
    if (!live) return live.error();

    const auto started = Clock::now();
    auto answer = engine_client::call_engine(
        state.engine_client,
        {ipc_proto::EngineOp::encrypt,
         ipc_proto::EncryptArgs{live->token(), group_id, live->user_id(),
                                std::string_view(plaintext.data(), plaintext.size()),
                                DataKind::text, std::nullopt}});
    const auto elapsed = Clock::now() - started;
    answer = live->settle(std::move(answer));
    if (!answer) return answer.error();

    std::string* token = text_member(*answer, "token");
    if (token == nullptr) return command_error(ipc_proto::ErrorCode::internal);
    EncryptTextReply reply;
    reply.token = std::move(*token);
    reply.latency = parse_latency(*answer, elapsed);
    return reply;
}

Result<DecryptTextReply, CommandError> decrypt_token_text(AppState& state, std::string_view token) {
    const std::string_view trimmed = trim_unicode_white_space(token);
    if (trimmed.size() < 4 || trimmed.size() >= kTokenLengthRefused) {
        return command_error(ipc_proto::ErrorCode::bad_token);
    }
    const bool prefixed =
        std::equal(trimmed.begin(), trimmed.begin() + 4, "vel:", [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    if (!prefixed) return command_error(ipc_proto::ErrorCode::bad_token);
    std::string sent = "VEL:";
    sent.append(trimmed.substr(4));

    auto live = state.account.session.check_live();
    if (!live) return live.error();

    const auto started = Clock::now();
    auto answer = engine_client::call_engine(
        state.engine_client,
        {ipc_proto::EngineOp::decrypt,
         ipc_proto::DecryptArgs{live->token(), sent, DataKind::text, std::nullopt}});
    const auto elapsed = Clock::now() - started;
    answer = live->settle(std::move(answer));
    if (!answer) return answer.error();

    nlohmann::json& result = *answer;
    std::string* plaintext = text_member(result, "plaintext");
    if (plaintext == nullptr) return command_error(ipc_proto::ErrorCode::internal);
    // Decoded straight into the reply's wiped text; the result's copy goes as soon as it is read.
    DecryptTextReply reply;
    const auto length = base64url_decoded_length(*plaintext);
    bool decoded = length.has_value();
    if (decoded) {
        reply.text.resize(*length);
        decoded = crypto_base64url_decode_into(
            *plaintext, std::span(reinterpret_cast<std::uint8_t*>(reply.text.data()), *length));
    }
    secure_wipe(plaintext->data(), plaintext->capacity());
    if (!decoded) return command_error(ipc_proto::ErrorCode::internal);
    if (!is_valid_utf8(reply.text)) return command_error(AgentErrorCode::not_text);
    std::string* group = text_member(result, "group_id");
    if (group == nullptr) return command_error(ipc_proto::ErrorCode::internal);
    std::string* user = text_member(result, "user_id");
    if (user == nullptr) return command_error(ipc_proto::ErrorCode::internal);
    reply.group_id = std::move(*group);
    reply.user_id = std::move(*user);
    reply.gdek_version = u64_or_zero(result, "gdek_version");
    reply.latency = parse_latency(result, elapsed);
    return reply;
}

nlohmann::ordered_json encrypt_text_reply_json(EncryptTextReply reply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["token"] = std::move(reply.token);
    out["latency"] = latency_json(reply.latency);
    return out;
}

nlohmann::ordered_json decrypt_text_reply_json(const DecryptTextReply& reply) {
    nlohmann::ordered_json out = shell_fw::json_record(5);
    out["text"] = std::string_view(reply.text);
    out["group_id"] = reply.group_id;
    out["user_id"] = reply.user_id;
    out["gdek_version"] = reply.gdek_version;
    out["latency"] = latency_json(reply.latency);
    return out;
}

}  // namespace velmir::agent
