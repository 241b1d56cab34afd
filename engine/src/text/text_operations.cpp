/*
 * Encrypts or decrypts one text for a caller, running the cryptographic part as a callback inside
 * run_gateway_sequence. Each entry point first rejects oversized or malformed input, so such a
 * request never starts the sequence. The callback obtains the group key through the gateway
 * client, seals or opens the text, and hands its product back through captured locals, because the
 * sequence itself carries only success or failure. Results are then moved into an OpResultBytes
 * that travels with the outcome, since the reply holds only views.
 */
#include "text/text_operations.hpp"

#include "base/base64url.hpp"
#include "core/error_mapping.hpp"
#include "core/group_and_user.hpp"
#include "gateway/gateway_sequence.hpp"
#include "gateway/key_envelope_fetch.hpp"
#include "gateway/pending_item_id.hpp"
#include "text/text_token.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

std::uint64_t text_limit(const CallerKey& caller) {
    return caller.is_agent ? kAgentTextLimit : kHostTextLimit;
}

// `ids` as the request named them: none when they were not both UUID text.
StepResult<SealedText> encrypt_text_token(OperationContext& context,
                                          const api_client::GatewayClient& client,
                                          const std::optional<GroupAndUser>& ids,
                                          ByteView plaintext) {
    // Set before the checks below, so the context has its client even when the request is then
    // refused.
    set_op_gateway_client(context, client);
    if (plaintext.size() > kMaxTextPlaintext) {
        return step_failure(ErrorCode::too_large);
    }
    // Unparsable ids are refused here, before a group key is requested.
    if (!ids) {
        return step_failure(ErrorCode::bad_request);
    }
    auto key = get_group_key_for_encrypt(context, client, ids->group);
    if (!key) {
        return key.error();
    }
    // The version that came with the key is written into the token, and decryption later asks for
    // exactly that version.
    auto token = seal_text_token(key->key.locked_secret_bytes(), key->gdek_version, ids->group,
                                 ids->user, plaintext);
    if (!token) {
        return step_failure(token.error());
    }
    return std::move(token).value();
}

StepResult<SecureBytes> decrypt_text_token(OperationContext& context,
                                           const api_client::GatewayClient& client,
                                           const ParsedToken& token, PendingItemId* item_id) {
    // The id is passed as a callable, so without a pending one the hash is computed only if
    // fetch_key_to_open asks for it.
    auto key = fetch_key_to_open(
        context, client, token.group_id, token.gdek_version,
        [&token, item_id] { return item_id != nullptr ? item_id->get() : text_item_id(token); });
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
    // The size is worked out from the character count, so an oversized text is refused before it
    // is decoded. For the host, 1,024,000 characters give exactly 768,000 bytes and pass;
    // 1,024,002 give 768,001 and fail.
    const std::uint64_t length = base64url_length_decoded(args.plaintext.size());
    if (length > text_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    const auto plaintext = crypto_base64url_decode_secure(args.plaintext);
    if (!plaintext) {
        return OpFailure{ErrorCode::bad_request};
    }
    const auto ids = parse_group_and_user(args.group_id, args.user_id);
    SealedText sealed;
    std::string token;
    const SequenceRequest request{args.data_kind, args.mime_type, length, args.bearer, deadline};
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto made = encrypt_text_token(context, client, ids, *plaintext);
            if (!made) {
                return made.error();
            }
            sealed = std::move(made).value();
            // Only the text is moved out. `sealed` keeps the shared sealed bytes, which are all
            // text_item_id needs when the second callback names the item.
            token = std::move(sealed.token);
            return {};
        },
        [&]() -> ReportedItemId {
            return [named = std::move(sealed)] { return text_item_id(named); };
        });
    if (!done) {
        return done.error();
    }
    OpResultBytes held;
    const std::string_view view = held.keep_public_text(std::move(token));
    OpOutcome outcome{ipc_proto::EncryptionResult{view}};
    // `view` refers to text kept by `held`, so the two must leave together.
    outcome.held = std::move(held);
    return outcome;
}

OpOutcome decrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::DecryptArgs& args, SteadyTime deadline) {
    // Only the body field counts towards the limit. A text with fewer than four colons measures 0,
    // passes this test and is left for parse_token to refuse.
    const std::uint64_t length = base64url_length_decoded(token_body_field_length(args.token));
    if (length > text_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    auto token = parse_token(args.token);
    if (!token) {
        return OpFailure{token.error()};
    }
    // An audited request names the token: its hash (about twice an AES pass over the body) runs
    // while the identity, the certificate and the connection are made ready. A small body is
    // hashed in less time than a thread takes to start, so it is hashed where the id is asked for.
    constexpr std::size_t kHashAsideFrom = 64 * 1024;
    // Declared after `token`, and so destroyed before it: the callable below refers to `token`,
    // which must neither move nor change while the hash may be running.
    std::optional<PendingItemId> item_id;
    if (state.operation_audit && token.value().body.size() >= kHashAsideFrom) {
        item_id.emplace([&token] { return text_item_id(token.value()); });
    }
    SecureBytes plaintext;
    const SequenceRequest request{args.data_kind, args.mime_type, length, args.bearer, deadline};
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto opened =
                decrypt_text_token(context, client, token.value(), item_id ? &*item_id : nullptr);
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
    // The ids returned are those in the token, which open_text_token has authenticated along with
    // the body by this point.
    const std::string_view group = held.keep_text(token->group_id.text());
    const std::string_view user = held.keep_text(token->user_id.text());
    OpOutcome outcome{ipc_proto::DecryptionResult{bytes, group, user, token->gdek_version}};
    outcome.held = std::move(held);
    return outcome;
}
}  // namespace velmir::engine
