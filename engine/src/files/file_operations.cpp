/*
 * Starts file sessions for encryption and decryption. Both operations check the feature switch,
 * the size limit and the table's capacity before any gateway work, then run a step inside
 * run_gateway_sequence that yields the file key, and finally hand that key to the session table.
 * The key travels from step to session in an optional local that is filled only when the step
 * succeeds. The table's mutex is taken once for the capacity check and again for the insertion,
 * not across the gateway work between them, so a begin can still be refused at its very end.
 */
#include "files/file_operations.hpp"

#include "base/base64url.hpp"
#include "base/random.hpp"
#include "core/error_mapping.hpp"
#include "core/group_and_user.hpp"
#include "gateway/gateway_sequence.hpp"
#include "gateway/key_envelope_fetch.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/field_rules.hpp"
#include "sessions/file_header.hpp"
#include "sessions/file_sessions.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

// The agent may protect any file the pipe's size rule lets through; the browser host less.
std::uint64_t file_limit(const CallerKey& caller) {
    return caller.is_agent ? ipc_proto::kMaxFileSize : kHostFileLimit;
}

// The key was derived with this header, salt included, so the two travel together: decryption
// derives its key from the header the caller hands back.
struct FileKeyed {
    FileHeaderFields header;
    key_provider::LockedBuffer key;
};

// `ids` as the request named them: none when they were not both UUID text.
StepResult<FileKeyed> begin_file_encryption(OperationContext& context,
                                            const api_client::GatewayClient& client,
                                            const std::optional<GroupAndUser>& ids,
                                            std::uint64_t size) {
    set_op_gateway_client(context, client);
    // Bad ids are refused here, inside the sequence, and not by the operation before it starts, so
    // such a request still goes through run_gateway_sequence.
    if (!ids) {
        return step_failure(ErrorCode::bad_request);
    }
    // The envelope named this very group, or it was refused.
    auto key = get_group_key_for_encrypt(context, client, ids->group);
    if (!key) {
        return key.error();
    }
    FileHeaderFields header;
    // The version of the key just fetched goes into the header, because begin_file_decryption asks
    // for its key by the group and version it reads there.
    header.gdek_version = key->gdek_version;
    header.group_id = ids->group;
    header.user_id = ids->user;
    header.size = size;
    // The salt has to be in place before derive_file_key takes the header; if no random bytes can
    // be had, the begin fails without deriving a key.
    if (!fill_random(header.salt)) {
        return step_failure(ErrorCode::internal);
    }
    auto file_key = derive_file_key(key->key.locked_secret_bytes(), header);
    if (!file_key) {
        return step_failure(file_key.error());
    }
    return FileKeyed{header, std::move(file_key).value()};
}

StepResult<key_provider::LockedBuffer> begin_file_decryption(
    OperationContext& context, const api_client::GatewayClient& client,
    const FileHeaderFields& header) {
    // Group and version come from the file's header, since a decryption request names neither
    // separately. The item id is passed as a callable that refers to `header`.
    auto key = fetch_key_to_open(context, client, header.group_id, header.gdek_version,
                                 [&header] { return file_item_id(header); });
    if (!key) {
        return key.error();
    }
    auto file_key = derive_file_key(key->key.locked_secret_bytes(), header);
    if (!file_key) {
        return step_failure(file_key.error());
    }
    return std::move(file_key).value();
}

// The file session of a begin whose key opened. The begin has been reported and the registration
// state noted by then: the key envelope was served and opened whether or not the table, which
// may have filled during the gateway work, takes the session.
velmir::Result<void, OpFailure> open_session(EngineState& state, const CallerKey& caller,
                                             FileDirection direction,
                                             const FileHeaderFields& header,
                                             key_provider::LockedBuffer key,
                                             ipc_proto::SessionId& session) {
    std::lock_guard lock(state.file_sessions.mutex);
    auto created = create_file_session(state.file_sessions, caller, direction, header,
                                       std::move(key), state.monotonic_now());
    if (!created) {
        return OpFailure{created.error()};
    }
    // Written only on success; after a refusal the caller's id keeps its initial zeros and must
    // not be used.
    session = created.value();
    return {};
}

// The session's id as the replies name it.
std::string_view keep_session_text(OpResultBytes& held, const ipc_proto::SessionId& session) {
    // `text` ends with this function, so the view returned is the one keep_text gives, not one
    // into `text` itself.
    const auto text = ipc_proto::session_id_text(session);
    return held.keep_text({text.data(), text.size()});
}

// Refuses early, with a retry time, to spare the gateway work when there is no room. Passing it
// holds no place in the table, so open_session has to handle a refusal as well.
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

OpOutcome begin_file_encryption_op(EngineState& state, const CallerKey& caller,
                                   const ipc_proto::FileEncryptArgs& args, SteadyTime deadline) {
    if (!state.file_encryption) {
        return OpFailure{ErrorCode::denied};
    }
    // A size equal to the limit passes.
    if (args.size > file_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    if (auto admitted = check_capacity(state, caller); !admitted) {
        return admitted.error();
    }
    const auto ids = parse_group_and_user(args.group_id, args.user_id);
    std::optional<FileKeyed> keyed;
    ipc_proto::SessionId session{};
    const SequenceRequest request{ipc_proto::DataKind::file, args.mime_type, args.size, args.bearer,
                                  deadline};
    // The step comes first and the item id callback second. The callback dereferences `keyed`, so
    // it may run only after the step has succeeded; the function it returns carries its own copy
    // of the id.
    auto done = run_gateway_sequence(
        state, request,
        [&](OperationContext& context,
            const api_client::GatewayClient& client) -> StepResult<void> {
            auto made = begin_file_encryption(context, client, ids, args.size);
            if (!made) {
                return made.error();
            }
            keyed = std::move(made).value();
            return {};
        },
        [&]() -> ReportedItemId { return [id = file_item_id(keyed->header)] { return id; }; });
    if (!done) {
        return done.error();
    }
    // Only the key is moved out of `keyed`; its header is still needed below for the reply.
    if (auto opened = open_session(state, caller, FileDirection::Encrypt, keyed->header,
                                   std::move(keyed->key), session);
        !opened) {
        return opened.error();
    }
    const FileHeaderBytes header = encode_file_header(keyed->header);
    OpResultBytes held;
    const std::string_view id = keep_session_text(held, session);
    const auto header_bytes = held.keep(SecureBytes(header.begin(), header.end()));
    OpOutcome outcome{
        ipc_proto::FileEncryptStartResult{id, header_bytes, file_chunk_count(args.size)}};
    // The result's id and header bytes are views of what `held` keeps, so `held` must leave with
    // the outcome.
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
    // The limit applies to the size the header states, which is known only once the header has
    // been decoded and parsed.
    if (header->size > file_limit(caller)) {
        return OpFailure{ErrorCode::too_large};
    }
    if (auto admitted = check_capacity(state, caller); !admitted) {
        return admitted.error();
    }
    std::optional<key_provider::LockedBuffer> key;
    ipc_proto::SessionId session{};
    const SequenceRequest request{ipc_proto::DataKind::file, args.mime_type, header->size,
                                  args.bearer, deadline};
    // No item id callback is given here: begin_file_decryption already passes the id to
    // fetch_key_to_open, as the header is known beforehand.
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
        nullptr);
    if (!done) {
        return done.error();
    }
    if (auto opened = open_session(state, caller, FileDirection::Decrypt, header.value(),
                                   std::move(*key), session);
        !opened) {
        return opened.error();
    }
    OpResultBytes held;
    const std::string_view id = keep_session_text(held, session);
    // `header` is local to this call, so its id texts go through `held`; the version and size are
    // passed as plain values.
    const std::string_view group = held.keep_text(header->group_id.text());
    const std::string_view user = held.keep_text(header->user_id.text());
    OpOutcome outcome{ipc_proto::FileDecryptStartResult{
        id, group, user, header->gdek_version, header->size, file_chunk_count(header->size)}};
    outcome.held = std::move(held);
    return outcome;
}
}  // namespace velmir::engine
