/*
 * Runs an admitted operation by a switch over its code, calling the topic function directly. For
 * an operation with args that is run here, the variant must hold the matching record; the device
 * operations without args need the state alone. Every path that does not return inside the switch
 * ends in the one internal failure at the bottom.
 */
#include "serve/run_engine_op.hpp"

#include <variant>

#include "device/device_operations.hpp"
#include "text/text_operations.hpp"

namespace velmir::engine {

OpOutcome run_engine_op(EngineState& state, const CallerKey& caller,
                        const ipc_proto::EngineRequest& request,
                        std::chrono::steady_clock::time_point deadline) {
    using ipc_proto::EngineOp;
    const auto& args = request.args;
    // No default, so that a compiler can warn when a new operation has no case.
    switch (request.op) {
        case EngineOp::register_device:
            if (const auto* a = std::get_if<ipc_proto::RegisterArgs>(&args)) {
                return register_device_op(state, *a, deadline);
            }
            // The args hold another record than this operation needs. get_if gives null for that
            // instead of throwing, and leaving the switch answers internal.
            break;
        case EngineOp::reset_identity:
            return reset_identity_op(state);
        case EngineOp::create_identity:
            return create_identity_op(state);
        case EngineOp::diagnose:
            return diagnose_op(state);
        case EngineOp::encrypt:
            if (const auto* a = std::get_if<ipc_proto::EncryptArgs>(&args)) {
                return encrypt_text(state, caller, *a, deadline);
            }
            break;
        case EngineOp::decrypt:
            if (const auto* a = std::get_if<ipc_proto::DecryptArgs>(&args)) {
                return decrypt_text(state, caller, *a, deadline);
            }
            break;
        case EngineOp::file_encrypt_begin:
            if (const auto* a = std::get_if<ipc_proto::FileEncryptArgs>(&args)) {
                return begin_file_encryption_op(state, caller, *a, deadline);
            }
            break;
        case EngineOp::file_decrypt_begin:
            if (const auto* a = std::get_if<ipc_proto::FileDecryptArgs>(&args)) {
                return begin_file_decryption_op(state, caller, *a, deadline);
            }
            break;
        case EngineOp::get_status:
        case EngineOp::get_operation_status:
        case EngineOp::file_chunk:
        case EngineOp::file_close:
            break;  // the pipe server answers these itself
    }
    return OpFailure{ipc_proto::ErrorCode::internal};
}

}  // namespace velmir::engine
