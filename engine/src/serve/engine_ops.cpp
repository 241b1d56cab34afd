/*
 * Turns an operation code into the function that answers it. Each typed function here is wrapped
 * until it has the one signature OpBody, taking a single OpCall, and is stored in the constant
 * table kBodies beside its way of admission. The entry is looked up with find_engine_op_body, and
 * its body then takes its typed args out of the call. A body either passes straight on to the
 * topic folders or, for stored outcomes and file sessions, first locks the shared table it works
 * on.
 */
#include "serve/engine_ops.hpp"

#include <mutex>
#include <variant>

#include "base/base64url.hpp"
#include "device/device_operations.hpp"
#include "device/device_status.hpp"
#include "files/chunk_answers.hpp"
#include "files/file_operations.hpp"
#include "state/operation_status.hpp"
#include "text/text_operations.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::EngineOp;
using ipc_proto::ErrorCode;

// A body of one args record, handed it when the request holds that record (the reader of its
// operation made it); any other is internal.
template <class Args, OpOutcome (*Body)(const OpCall&, const Args&)>
OpOutcome with_args(const OpCall& call) {
    // Body is a template argument, not a parameter, so each use becomes a plain function that fits
    // the OpBody pointer without captured state.
    const auto* args = std::get_if<Args>(&call.args);
    if (!args) return OpFailure{ErrorCode::internal};
    return Body(call, *args);
}

// The operations whose work takes the caller, its args and the deadline.
template <class Args, OpOutcome (*Work)(EngineState&, const CallerKey&, const Args&, SteadyTime)>
OpOutcome by_deadline(const OpCall& call, const Args& args) {
    return Work(call.state, call.caller, args, call.deadline);
}

OpOutcome get_status(const OpCall& call) {
    return answer_get_status(call.state, call.caller);
}

// The work takes no caller, so by_deadline does not fit it and the args are forwarded here.
OpOutcome register_device(const OpCall& call, const ipc_proto::RegisterArgs& args) {
    return register_device_op(call.state, args, call.deadline);
}

OpOutcome reset_identity(const OpCall& call) {
    return reset_identity_op(call.state);
}

OpOutcome create_identity(const OpCall& call) {
    return create_identity_op(call.state);
}

OpOutcome diagnose(const OpCall& call) {
    return diagnose_op(call.state);
}

// The caller's own stored outcome of `request_id`; bad_request when there is none.
OpOutcome operation_status(const OpCall& call, const ipc_proto::OperationStatusArgs& args) {
    EngineState& state = call.state;
    std::optional<std::uint8_t> stored;
    {
        // Held for the lookup only: the outcome is copied out, so its translation below runs
        // unlocked.
        const std::lock_guard lock(state.operation_status.mutex);
        stored = lookup_operation_status(state.operation_status, call.caller, args.request_id,
                                         call.arrival);
    }
    // Empty in two cases that the client cannot tell apart: no stored outcome, or one that maps to
    // no operation status.
    const auto result = stored ? ipc_proto::operation_status_of_outcome(*stored) : std::nullopt;
    if (!result) return OpFailure{ErrorCode::bad_request};
    return OpOutcome(ipc_proto::OpResult{*result});
}

// One file chunk: its base64url data decoded into a buffer wiped when released.
OpOutcome file_chunk(const OpCall& call, const ipc_proto::FileChunkArgs& args) {
    // Decoded before the lock is taken, so malformed data is refused without waiting and other
    // sessions are not held up by the decoding.
    const auto input = crypto_base64url_decode_secure(args.data);
    if (!input) return OpFailure{ErrorCode::bad_request};
    FileSessionTable& table = call.state.file_sessions;
    const std::lock_guard lock(table.mutex);
    return answer_file_chunk(table, call.caller, args.session, args.index, *input, call.arrival);
}

OpOutcome file_close(const OpCall& call, const ipc_proto::FileCloseArgs& args) {
    FileSessionTable& table = call.state.file_sessions;
    // The same mutex as in file_chunk, so a session cannot be closed here while a chunk of it is
    // being answered there.
    const std::lock_guard lock(table.mutex);
    return answer_file_close(table, call.caller, args.session);
}

using enum Admission;
using ipc_proto::DecryptArgs;
using ipc_proto::EncryptArgs;
using ipc_proto::FileChunkArgs;
using ipc_proto::FileCloseArgs;
using ipc_proto::FileDecryptArgs;
using ipc_proto::FileEncryptArgs;
using ipc_proto::OperationStatusArgs;
using ipc_proto::RegisterArgs;

// The order matters: find_engine_op_body uses the operation's numeric value as the index and does
// not compare op itself.
constexpr std::array kBodies{
    EngineOpBody{EngineOp::get_status, Counted, get_status},
    EngineOpBody{EngineOp::register_device, Operation, with_args<RegisterArgs, register_device>},
    EngineOpBody{EngineOp::reset_identity, Operation, reset_identity,
                 &events::kIdentityResetByAgent},
    EngineOpBody{EngineOp::create_identity, Operation, create_identity,
                 &events::kIdentityCreatedByAgent},
    EngineOpBody{EngineOp::diagnose, Operation, diagnose},
    EngineOpBody{EngineOp::encrypt, Operation,
                 with_args<EncryptArgs, by_deadline<EncryptArgs, encrypt_text>>},
    EngineOpBody{EngineOp::decrypt, Operation,
                 with_args<DecryptArgs, by_deadline<DecryptArgs, decrypt_text>>},
    EngineOpBody{EngineOp::get_operation_status, Counted,
                 with_args<OperationStatusArgs, operation_status>},
    EngineOpBody{
        EngineOp::file_encrypt_begin, Operation,
        with_args<FileEncryptArgs, by_deadline<FileEncryptArgs, begin_file_encryption_op>>},
    EngineOpBody{
        EngineOp::file_decrypt_begin, Operation,
        with_args<FileDecryptArgs, by_deadline<FileDecryptArgs, begin_file_decryption_op>>},
    EngineOpBody{EngineOp::file_chunk, SessionWork, with_args<FileChunkArgs, file_chunk>},
    EngineOpBody{EngineOp::file_close, SessionWork, with_args<FileCloseArgs, file_close>},
};

// Every operation of the protocol's table, at its own index, with a body.
consteval bool covers_every_op() {
    if (kBodies.size() != ipc_proto::kEngineOpCount) return false;
    for (std::size_t i = 0; i < kBodies.size(); ++i) {
        // With entries 0 and 1 swapped, index 0 would hold op 1, the result would be false and the
        // build would stop. A duplicate fails too, since one value cannot equal two indexes.
        if (static_cast<std::size_t>(kBodies[i].op) != i || kBodies[i].body == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(covers_every_op());

}  // namespace

const EngineOpBody* find_engine_op_body(ipc_proto::EngineOp op) {
    // A value equal to kBodies.size() or above gives null, so the result needs a check before its
    // body is called.
    const auto index = static_cast<std::size_t>(op);
    return index < kBodies.size() ? &kBodies[index] : nullptr;
}

}  // namespace velmir::engine
