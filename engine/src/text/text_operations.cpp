#include "text/text_operations.hpp"

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "base/random.hpp"
#include "files/file_header.hpp"
#include "gateway/gateway_sequence.hpp"
#include "gateway/key_envelope_fetch.hpp"
#include "ipc-proto/limits.hpp"
#include "state/error_mapping.hpp"
#include "text/text_token.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

std::uint64_t text_limit(const CallerKey& caller) {
    return caller.is_agent ? kAgentTextLimit : kHostTextLimit;
}

std::uint64_t file_limit(const CallerKey& caller) {
    return caller.is_agent ? kAgentFileLimit : kHostFileLimit;
}

StepFailure reply(ErrorCode code) {
    return OpFailure{code};
}

// The key that opens a token or a file: the item it names goes into the request only when the
// operation is audited, so it is worked out only then.
template <class ItemIdOf>
StepResult<GroupKey> fetch_key_to_open(OperationContext& context,
                                       const api_client::GatewayClient& client,
                                       const Uuid& group_id, std::uint32_t gdek_version,
                                       const ItemIdOf& item_id_of) {
    set_op_gateway_client(context, client);
    std::optional<std::string> item_id;
    if (context.request != nullptr) {
        item_id = item_id_of();
    }
    return fetch_decrypt_envelope(context, client, format_uuid(group_id), gdek_version, item_id);
}

// ---- text

StepResult<std::string> encrypt_text_token(OperationContext& context,
                                           const api_client::GatewayClient& client,
                                           std::string_view group_id, std::string_view user_id,
                                           ByteView plaintext) {
    set_op_gateway_client(context, client);
    if (plaintext.size() > kMaxTextPlaintext) {
        return reply(ErrorCode::too_large);
    }
    const auto group = parse_uuid(group_id);
    const auto user = parse_uuid(user_id);
    if (!group || !user) {
        return reply(ErrorCode::bad_request);
    }
    auto key = get_group_key_for_encrypt(context, client, group_id);
    if (!key) {
        return key.error();
    }
    auto token = seal_text_token(key->key.locked_secret_bytes(), key->gdek_version, *group, *user,
                                 plaintext);
    if (!token) {
        return reply(token.error());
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
        return reply(opened.error());
    }
    return std::move(opened).value();
}

// ---- files

struct FileKeyed {
    FileHeaderFields header;
    key_provider::LockedBuffer key;
};

StepResult<FileKeyed> begin_file_encryption(OperationContext& context,
                                            const api_client::GatewayClient& client,
                                            const ipc_proto::FileEncryptArgs& args) {
    set_op_gateway_client(context, client);
    const auto user = parse_uuid(args.user_id);
    if (!parse_uuid(args.group_id) || !user) {
        return reply(ErrorCode::bad_request);
    }
    auto key = get_group_key_for_encrypt(context, client, args.group_id);
    if (!key) {
        return key.error();
    }
    const auto group = parse_uuid(key->group_id);
    if (!group) {
        return reply(ErrorCode::bad_request);
    }
    FileHeaderFields header;
    header.gdek_version = key->gdek_version;
    header.group_id = *group;
    header.user_id = *user;
    header.size = args.size;
    if (!fill_random(header.salt)) {
        return reply(ErrorCode::internal);
    }
    auto file_key = derive_file_key(key->key.locked_secret_bytes(), header);
    if (!file_key) {
        return reply(file_key.error());
    }
    return FileKeyed{header, std::move(file_key).value()};
}

StepResult<key_provider::LockedBuffer> begin_file_decryption(
    OperationContext& context, const api_client::GatewayClient& client,
    const FileHeaderFields& header) {
    auto key = fetch_key_to_open(context, client, header.group_id, header.gdek_version,
                                 [&header] { return file_item_id(header); });
    if (!key) {
        return key.error();
    }
    auto file_key = derive_file_key(key->key.locked_secret_bytes(), header);
    if (!file_key) {
        return reply(file_key.error());
    }
    return std::move(file_key).value();
}

// The file session of a begin whose key opened, inserted before the operation is reported, so
// that a begin the table refuses is never reported as done.
velmir::Result<void, OpFailure> open_session(EngineState& state, const CallerKey& caller,
                                             FileDirection direction,
                                             const FileHeaderFields& header,
                                             key_provider::LockedBuffer key, std::string& session) {
    std::lock_guard lock(state.file_sessions.mutex);
    auto created = create_file_session(state.file_sessions, caller, direction, header,
                                       std::move(key), state.monotonic_now());
    if (!created) {
        return OpFailure{created.error()};
    }
    session = std::move(created).value();
    return {};
}

velmir::Result<void, OpFailure> check_capacity(EngineState& state, const CallerKey& caller) {
    std::lock_guard lock(state.file_sessions.mutex);
    if (auto admitted =
            check_file_session_capacity(state.file_sessions, caller, state.monotonic_now());
        !admitted) {
        return OpFailure{admitted.error(), kFileSessionRetrySeconds};
    }
    return {};
}

}  // namespace

OpOutcome encrypt_text(EngineState& state, const CallerKey& caller,
                       const ipc_proto::EncryptArgs& args, SteadyTime deadline) {
    const std::uint64_t length = base64url_length_decoded(args.plaintext.size());
    if (length > text_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    const auto plaintext = decode_base64url_data(args.plaintext);
    if (!plaintext) {
        return OpFailure{ErrorCode::bad_request};
    }
    std::string token;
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
            token = std::move(made).value();
            return {};
        },
        [&]() -> std::optional<std::string> {
            auto id = text_item_id(token);
            return id ? std::optional(std::move(id).value()) : std::nullopt;
        });
    if (!done) {
        return done.error();
    }
    OpResultBytes held;
    const std::string_view view = held.keep_text(token);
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

OpOutcome begin_file_encryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileEncryptArgs& args, SteadyTime deadline) {
    if (!state.file_encryption) {
        return OpFailure{ErrorCode::denied};
    }
    if (args.size > file_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    if (auto admitted = check_capacity(state, caller); !admitted) {
        return admitted.error();
    }
    std::optional<FileKeyed> keyed;
    std::string session;
    const SequenceRequest request{ipc_proto::DataKind::file, args.mime_type, args.size, args.bearer,
                                  deadline};
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto made = begin_file_encryption(context, client, args);
            if (!made) {
                return made.error();
            }
            keyed = std::move(made).value();
            return {};
        },
        [&]() -> std::optional<std::string> { return file_item_id(keyed->header); },
        [&]() -> velmir::Result<void, OpFailure> {
            return open_session(state, caller, FileDirection::Encrypt, keyed->header,
                                std::move(keyed->key), session);
        });
    if (!done) {
        return done.error();
    }
    const FileHeaderBytes header = encode_file_header(keyed->header);
    OpResultBytes held;
    const std::string_view id = held.keep_text(session);
    const auto header_bytes = held.keep(SecureBytes(header.begin(), header.end()));
    OpOutcome outcome{
        ipc_proto::FileEncryptStartResult{id, header_bytes, file_chunk_count(args.size)}};
    outcome.held = std::move(held);
    return outcome;
}

OpOutcome begin_file_decryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileDecryptArgs& args, SteadyTime deadline) {
    if (!state.file_encryption) {
        return OpFailure{ErrorCode::denied};
    }
    const auto header_bytes = crypto_base64url_decode(args.header);
    if (!header_bytes) {
        return OpFailure{ErrorCode::bad_request};
    }
    const auto header = parse_file_header(*header_bytes);
    if (!header) {
        return OpFailure{header.error()};
    }
    if (header->size > file_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    if (auto admitted = check_capacity(state, caller); !admitted) {
        return admitted.error();
    }
    std::optional<key_provider::LockedBuffer> key;
    std::string session;
    const SequenceRequest request{ipc_proto::DataKind::file, args.mime_type, header->size,
                                  args.bearer, deadline};
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto opened = begin_file_decryption(context, client, header.value());
            if (!opened) {
                return opened.error();
            }
            key = std::move(opened).value();
            return {};
        },
        nullptr,
        [&]() -> velmir::Result<void, OpFailure> {
            return open_session(state, caller, FileDirection::Decrypt, header.value(),
                                std::move(*key), session);
        });
    if (!done) {
        return done.error();
    }
    OpResultBytes held;
    const std::string_view id = held.keep_text(session);
    const std::string_view group = held.keep_text(format_uuid(header->group_id));
    const std::string_view user = held.keep_text(format_uuid(header->user_id));
    OpOutcome outcome{ipc_proto::FileDecryptStartResult{
        id, group, user, header->gdek_version, header->size, file_chunk_count(header->size)}};
    outcome.held = std::move(held);
    return outcome;
}

}  // namespace velmir::engine
