#include "text/text_operations.hpp"

#include "base/base64url.hpp"
#include "gateway/gateway_sequence.hpp"
#include "gateway/key_envelope_fetch.hpp"
#include "state/error_mapping.hpp"
#include "text/text_token.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

std::uint64_t text_limit(const CallerKey& caller) {
    return caller.is_agent ? kAgentTextLimit : kHostTextLimit;
}

StepResult<SealedText> encrypt_text_token(OperationContext& context,
                                          const api_client::GatewayClient& client,
                                          std::string_view group_id, std::string_view user_id,
                                          ByteView plaintext) {
    set_op_gateway_client(context, client);
    if (plaintext.size() > kMaxTextPlaintext) {
        return step_failure(ErrorCode::too_large);
    }
    const auto group = parse_uuid(group_id);
    const auto user = parse_uuid(user_id);
    if (!group || !user) {
        return step_failure(ErrorCode::bad_request);
    }
    auto key = get_group_key_for_encrypt(context, client, group_id);
    if (!key) {
        return key.error();
    }
    auto token = seal_text_token(key->key.locked_secret_bytes(), key->gdek_version, *group, *user,
                                 plaintext);
    if (!token) {
        return step_failure(token.error());
    }
    return std::move(token).value();
}

StepResult<SecureBytes> decrypt_text_token(OperationContext& context,
                                           const api_client::GatewayClient& client,
                                           const ParsedToken& token) {
    auto key = fetch_key_to_open(context, client, token.group_id, token.gdek_version,
                                 [&token] { return text_item_id(token); });
    if (!key) {
        return key.error();
    }
    auto opened = open_text_token(key->key.locked_secret_bytes(), token);
    if (!opened) {
        return step_failure(opened.error());
    }
    return std::move(opened).value();
}
}  // namespace

OpOutcome encrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::EncryptArgs& args, SteadyTime deadline) {
    const std::uint64_t length = base64url_length_decoded(args.plaintext.size());
    if (length > text_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    const auto plaintext = crypto_base64url_decode_secure(args.plaintext);
    if (!plaintext) {
        return OpFailure{ErrorCode::bad_request};
    }
    SealedText sealed;
    const SequenceRequest request{args.data_kind, args.mime_type, length, args.bearer, deadline};
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto made =
                encrypt_text_token(context, client, args.group_id, args.user_id, *plaintext);
            if (!made) {
                return made.error();
            }
            sealed = std::move(made).value();
            return {};
        },
        [&]() -> std::optional<std::string> { return sealed.item_id; });
    if (!done) {
        return done.error();
    }
    OpResultBytes held;
    const std::string_view view = held.keep_public_text(std::move(sealed.token));
    OpOutcome outcome{ipc_proto::EncryptionResult{view}};
    outcome.held = std::move(held);
    return outcome;
}

OpOutcome decrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::DecryptArgs& args, SteadyTime deadline) {
    const std::uint64_t length = base64url_length_decoded(token_body_field_length(args.token));
    if (length > text_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    auto token = parse_token(args.token);
    if (!token) {
        return OpFailure{token.error()};
    }
    SecureBytes plaintext;
    const SequenceRequest request{args.data_kind, args.mime_type, length, args.bearer, deadline};
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto opened = decrypt_text_token(context, client, token.value());
            if (!opened) {
                return opened.error();
            }
            plaintext = std::move(opened).value();
            return {};
        },
        nullptr);
    if (!done) {
        return done.error();
    }
    OpResultBytes held;
    const auto bytes = held.keep(std::move(plaintext));
    const std::string_view group = held.keep_text(format_uuid(token->group_id));
    const std::string_view user = held.keep_text(format_uuid(token->user_id));
    OpOutcome outcome{ipc_proto::DecryptionResult{bytes, group, user, token->gdek_version}};
    outcome.held = std::move(held);
    return outcome;
}
}  // namespace velmir::engine
