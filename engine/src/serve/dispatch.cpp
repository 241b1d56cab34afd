#include "serve/dispatch.hpp"

#include <mutex>
#include <variant>

#include "base/base64url.hpp"
#include "device/device_operations.hpp"
#include "device/device_status.hpp"
#include "engine/events.hpp"
#include "files/chunk_answers.hpp"
#include "files/file_operations.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "state/admission.hpp"
#include "state/operation_status.hpp"
#include "text/text_operations.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::EngineOp;
using ipc_proto::ErrorCode;

// A place taken by acquire_in_flight, given back when the operation's reply has been built.
class InFlightPlace {
  public:
    InFlightPlace(CallerTable& table, const CallerKey& caller) : table_(table), caller_(caller) {}
    InFlightPlace(const InFlightPlace&) = delete;
    InFlightPlace& operator=(const InFlightPlace&) = delete;
    ~InFlightPlace() { release_in_flight(table_, caller_); }

  private:
    CallerTable& table_;
    CallerKey caller_;
};

void record_outcome(EngineState& state, const CallerKey& caller, bool failed, SteadyTime now) {
    const std::lock_guard lock(state.callers.mutex);
    record_request_outcome(state.callers, caller, failed, now);
}

// The caller's own stored outcome of `request_id`; bad_request when there is none.
OpOutcome answer_operation_status(EngineState& state, const CallerKey& caller,
                                  std::string_view request_id, SteadyTime arrival) {
    std::optional<std::uint8_t> stored;
    {
        const std::lock_guard lock(state.operation_status.mutex);
        stored = lookup_operation_status(state.operation_status, caller, request_id, arrival);
    }
    const auto result = stored ? ipc_proto::operation_status_of_outcome(*stored) : std::nullopt;
    if (!result) return OpFailure{ErrorCode::bad_request};
    return OpOutcome(ipc_proto::OpResult{*result});
}

// One file chunk: its base64url data decoded into a buffer wiped when released.
OpOutcome answer_file_chunk_request(EngineState& state, const CallerKey& caller,
                                    const ipc_proto::FileChunkArgs& args, SteadyTime arrival) {
    const auto input = crypto_base64url_decode_secure(args.data);
    if (!input) return OpFailure{ErrorCode::bad_request};
    const std::lock_guard lock(state.file_sessions.mutex);
    return answer_file_chunk(state.file_sessions, caller, args.session, args.index, *input,
                             arrival);
}

OpOutcome answer_file_close_request(EngineState& state, const CallerKey& caller,
                                    const ipc_proto::FileCloseArgs& args) {
    const std::lock_guard lock(state.file_sessions.mutex);
    return answer_file_close(state.file_sessions, caller, args.session);
}

// The eight operations that run in the operation bodies.
std::optional<ipc_proto::Frame> run_operation(EngineState& state, const CallerKey& caller,
                                              std::string_view id,
                                              const ipc_proto::EngineRequest& request,
                                              SteadyTime arrival) {
    // These refusals are answered here, not by finish_request, which would count them again.
    if (ipc_proto::is_agent_only(request.op) && !caller.is_agent) {
        record_outcome(state, caller, true, arrival);
        log_event(state, events::kCallerNotAllowed);
        return error_reply(id, ErrorCode::unauthorized_caller, std::nullopt);
    }
    {
        const std::lock_guard lock(state.callers.mutex);
        if (!acquire_in_flight(state.callers, caller)) {
            log_event(state, events::kTooManyAtOnce);
            return error_reply(id, ErrorCode::rate_limited, 1);
        }
    }
    const InFlightPlace place(state.callers, caller);
    {
        const std::lock_guard lock(state.operation_status.mutex);
        switch (reserve_operation_status(state.operation_status, caller, id, arrival)) {
            case Reservation::Duplicate:
                // The cache's mutex is held while the caller table's is taken: always this order.
                record_outcome(state, caller, true, arrival);
                return error_reply(id, ErrorCode::bad_request, std::nullopt);
            case Reservation::Full:
                record_outcome(state, caller, false, arrival);
                return error_reply(id, ErrorCode::rate_limited, 1);
            case Reservation::Reserved:
                break;
        }
    }
    const OpOutcome outcome = run_engine_op(state, caller, request, arrival + kOperationDeadline);
    const SteadyTime ended = state.monotonic_now();
    {
        const std::lock_guard lock(state.operation_status.mutex);
        record_operation_status(
            state.operation_status, caller, id,
            outcome.ok() ? std::nullopt : std::optional<ErrorCode>(outcome.error().code), ended);
    }
    if (outcome.ok() && request.op == EngineOp::reset_identity) {
        log_event(state, events::kIdentityResetByAgent);
    } else if (outcome.ok() && request.op == EngineOp::create_identity) {
        log_event(state, events::kIdentityCreatedByAgent);
    }
    return finish_request(state, caller, id, outcome, ended);
}

std::optional<ipc_proto::Frame> answer_json(EngineState& state, const CallerKey& caller,
                                            std::span<const std::uint8_t> payload,
                                            SteadyTime arrival) {
    const ipc_proto::RequestParse parsed = ipc_proto::parse_request(payload);
    if (!parsed) {
        const ipc_proto::RequestRefusal& refusal = parsed.error();
        // Every refused request counts in the window and, when the window lets it through, as
        // a failure in a row, whatever its code.
        {
            const std::lock_guard lock(state.callers.mutex);
            const auto admitted = check_rate_window(state.callers, caller, arrival);
            if (!admitted.ok()) {
                log_event(state, events::kRateLimited);
                return error_reply(refusal.id, ErrorCode::rate_limited,
                                   admitted.error().retry_after_seconds);
            }
            record_request_outcome(state.callers, caller, true, arrival);
        }
        log_event(state, events::kRequestNotValid);
        return error_reply(refusal.id, refusal.code, std::nullopt);
    }

    const auto& [id, request] = parsed.value();
    {
        const bool chunk_work =
            request.op == EngineOp::file_chunk || request.op == EngineOp::file_close;
        const std::lock_guard lock(state.callers.mutex);
        const auto admitted = chunk_work ? check_caller_blocked(state.callers, caller, arrival)
                                         : check_rate_window(state.callers, caller, arrival);
        if (!admitted.ok()) {
            log_event(state, events::kRateLimited);
            return error_reply(id, ErrorCode::rate_limited, admitted.error().retry_after_seconds);
        }
    }

    switch (request.op) {
        case EngineOp::get_status: {
            const OpOutcome outcome = answer_get_status(state, caller);
            return finish_request(state, caller, id, outcome, state.monotonic_now());
        }
        case EngineOp::get_operation_status: {
            const auto& args = std::get<ipc_proto::OperationStatusArgs>(request.args);
            const OpOutcome outcome =
                answer_operation_status(state, caller, args.request_id, arrival);
            return finish_request(state, caller, id, outcome, state.monotonic_now());
        }
        case EngineOp::file_chunk: {
            const OpOutcome outcome = answer_file_chunk_request(
                state, caller, std::get<ipc_proto::FileChunkArgs>(request.args), arrival);
            return finish_request(state, caller, id, outcome, state.monotonic_now());
        }
        case EngineOp::file_close: {
            const OpOutcome outcome = answer_file_close_request(
                state, caller, std::get<ipc_proto::FileCloseArgs>(request.args));
            return finish_request(state, caller, id, outcome, state.monotonic_now());
        }
        default:
            return run_operation(state, caller, id, request, arrival);
    }
}

}  // namespace

OpOutcome run_engine_op(EngineState& state, const CallerKey& caller,
                        const ipc_proto::EngineRequest& request, SteadyTime deadline) {
    using ipc_proto::EngineOp;
    const auto& args = request.args;
    switch (request.op) {
        case EngineOp::register_device:
            if (const auto* a = std::get_if<ipc_proto::RegisterArgs>(&args)) {
                return register_device_op(state, *a, deadline);
            }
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

bool counts_as_failure(ErrorCode code) {
    return code == ErrorCode::bad_request || code == ErrorCode::unauthorized_caller ||
           code == ErrorCode::login_required || code == ErrorCode::bad_token ||
           code == ErrorCode::auth_failed;
}

std::optional<ipc_proto::Frame> error_reply(std::optional<std::string_view> id, ErrorCode code,
                                            std::optional<std::uint32_t> retry_after_seconds) {
    auto built = ipc_proto::build_error_reply(id, code, ipc_proto::error_code_message(code),
                                              retry_after_seconds);
    if (built) return std::move(built).value();
    return std::nullopt;
}

std::optional<ipc_proto::Frame> finish_request(EngineState& state, const CallerKey& caller,
                                               std::string_view id, const OpOutcome& outcome,
                                               SteadyTime now) {
    if (!outcome.ok()) {
        const OpFailure& failure = outcome.error();
        if (counts_as_failure(failure.code)) record_outcome(state, caller, true, now);
        log_event(state, events::operation_failed(failure.code));
        return error_reply(id, failure.code, failure.retry_after_seconds);
    }
    record_outcome(state, caller, false, now);
    log_event(state, events::kOperationDone);
    auto written =
        ipc_proto::serialize_reply({id, outcome.value()}, ipc_proto::reply_limit(caller.is_agent));
    if (written) return std::move(written).value();
    if (written.error() == ipc_proto::ReplyWriteFailure::OverLimit) {
        // The operation has had its effect and was counted as a success; only its answer is
        // too large for this caller.
        return error_reply(id, ErrorCode::too_large, std::nullopt);
    }
    return std::nullopt;
}

namespace {

SteadyTime arrive(EngineState& state) {
    const SteadyTime arrival = state.monotonic_now();
    const std::lock_guard lock(state.file_sessions.mutex);
    expire_file_sessions(state.file_sessions, arrival);
    return arrival;
}

// A chunk batch refused: counted against the caller when its code counts, logged, and answered
// with id null.
std::optional<ipc_proto::Frame> refuse_batch(EngineState& state, const CallerKey& caller,
                                             ErrorCode code, SteadyTime now) {
    if (counts_as_failure(code)) record_outcome(state, caller, true, now);
    log_event(state, events::operation_failed(code));
    return error_reply(std::nullopt, code, std::nullopt);
}

// The batch's own admission, before its session is looked at; an error reply when it fails.
std::optional<Answer> admit_chunk_batch(EngineState& state, const CallerKey& caller,
                                        SteadyTime arrival) {
    {
        const std::lock_guard lock(state.callers.mutex);
        const auto open = check_caller_blocked(state.callers, caller, arrival);
        if (!open.ok()) {
            log_event(state, events::kRateLimited);
            return Answer{error_reply(std::nullopt, ErrorCode::rate_limited,
                                      open.error().retry_after_seconds),
                          {}};
        }
        if (!caller.is_agent) {
            record_request_outcome(state.callers, caller, true, arrival);
        }
    }
    if (!caller.is_agent) {
        log_event(state, events::kCallerNotAllowed);
        return Answer{error_reply(std::nullopt, ErrorCode::unauthorized_caller, std::nullopt), {}};
    }
    if (!state.file_encryption || !state.file_batch) {
        return Answer{error_reply(std::nullopt, ErrorCode::denied, std::nullopt), {}};
    }
    return std::nullopt;
}

// The chunks of a batch under one hold of the file-session table. The reply frame is the one the
// batch was placed in, or room in the connection's batch buffer.
Result<BatchOutputs, ErrorCode> run_batch(EngineState& state, const CallerKey& caller,
                                          const ipc_proto::ChunkBatchRequest& batch,
                                          const PlacedBatch* placed, SteadyTime arrival,
                                          ipc_pipe::FrameBuffer& batch_space) {
    FileSessionTable& table = state.file_sessions;
    std::unique_lock held(table.mutex);
    const std::span<std::uint8_t> frame =
        placed ? placed->frame : batch_space.take_to_overwrite(batch_reply_bound(batch));
    return answer_chunk_batch(table, held, caller, batch, placed, frame, arrival);
}

// The reply to a batch whose chunks have run: its head written in front of the outputs, or the
// refusal.
Answer finish_batch(EngineState& state, const CallerKey& caller,
                    const Result<BatchOutputs, ErrorCode>& done, SteadyTime arrival,
                    ipc_pipe::FrameBuffer& batch_space) {
    if (!done) {
        // The outputs of the chunks before the failing one, and placed inputs not yet sealed.
        batch_space.wipe();
        return {refuse_batch(state, caller, done.error(), arrival), {}};
    }
    // The frame begins with room for its head (answer_chunk_batch).
    const std::span<std::uint8_t> frame = done->frame;
    ipc_proto::write_chunk_batch_reply_head(
        frame.first<ipc_proto::kChunkBatchReplyOutputsOffset>(), done->count, done->last,
        static_cast<std::uint32_t>(frame.size() - ipc_proto::kChunkBatchReplyOutputsOffset));
    record_outcome(state, caller, false, arrival);
    // Sealed chunks are no secret: the buffer is left for the next batch to overwrite.
    return {std::nullopt, done->pieces, done->piece_count, done->sealed_only};
}

// A chunk batch (the payload's first byte is 0x00): its own admission, then its chunks. Every
// error reply has id null.
Answer answer_batch(EngineState& state, const CallerKey& caller,
                    std::span<const std::uint8_t> payload, SteadyTime arrival,
                    ipc_pipe::FrameBuffer& batch_space) {
    if (auto refused = admit_chunk_batch(state, caller, arrival)) return std::move(*refused);
    const auto batch = ipc_proto::decode_chunk_batch_request(payload);
    if (!batch) return {refuse_batch(state, caller, ErrorCode::bad_request, arrival), {}};
    const auto done = run_batch(state, caller, *batch, nullptr, arrival, batch_space);
    return finish_batch(state, caller, done, arrival, batch_space);
}

}  // namespace

Answer answer_placed_request(EngineState& state, const CallerKey& caller, const PlacedBatch& placed,
                             ipc_pipe::FrameBuffer& batch_space) {
    const SteadyTime arrival = arrive(state);
    Answer answer;
    if (auto refused = admit_chunk_batch(state, caller, arrival)) {
        answer = std::move(*refused);
    } else if (const auto batch = ipc_proto::decode_chunk_batch_request(placed.head)) {
        // The head decoded when the batch was placed.
        const auto done = run_batch(state, caller, *batch, &placed, arrival, batch_space);
        answer = finish_batch(state, caller, done, arrival, batch_space);
    } else {
        answer = {refuse_batch(state, caller, ErrorCode::bad_request, arrival), {}};
    }
    // A refusal leaves what was read into the reply frame (plaintext, when encrypting): it goes
    // now.
    if (answer.frame) batch_space.wipe();
    return answer;
}

Answer answer_request(EngineState& state, const CallerKey& caller,
                      std::span<const std::uint8_t> payload, ipc_pipe::FrameBuffer& batch_space) {
    const SteadyTime arrival = arrive(state);
    if (!payload.empty() && payload.front() == ipc_proto::kChunkBatchMarker) {
        return answer_batch(state, caller, payload, arrival, batch_space);
    }
    return Answer{answer_json(state, caller, payload, arrival), {}};
}

}  // namespace velmir::engine
