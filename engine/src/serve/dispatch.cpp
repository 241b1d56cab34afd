#include "serve/dispatch.hpp"

#include <mutex>
#include <variant>

#include "engine/events.hpp"
#include "files/chunk_answers.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "serve/engine_ops.hpp"
#include "state/admission.hpp"
#include "state/operation_status.hpp"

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

// An operation of Admission::Operation, once the caller is let in.
std::optional<ipc_proto::Frame> run_operation(EngineState& state, const CallerKey& caller,
                                              std::string_view id,
                                              const ipc_proto::EngineRequest& request,
                                              const EngineOpBody& entry, SteadyTime arrival) {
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
    const OpOutcome outcome =
        entry.body(OpCall{state, caller, request.args, arrival, arrival + kOperationDeadline});
    const SteadyTime ended = state.monotonic_now();
    {
        const std::lock_guard lock(state.operation_status.mutex);
        record_operation_status(
            state.operation_status, caller, id,
            outcome.ok() ? std::nullopt : std::optional<ErrorCode>(outcome.error().code), ended);
    }
    if (outcome.ok() && entry.done_event) log_event(state, *entry.done_event);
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
    const EngineOpBody* entry = find_engine_op_body(request.op);
    if (!entry) return error_reply(id, ErrorCode::internal, std::nullopt);
    {
        const std::lock_guard lock(state.callers.mutex);
        const auto admitted = entry->admission == Admission::SessionWork
                                  ? check_caller_blocked(state.callers, caller, arrival)
                                  : check_rate_window(state.callers, caller, arrival);
        if (!admitted.ok()) {
            log_event(state, events::kRateLimited);
            return error_reply(id, ErrorCode::rate_limited, admitted.error().retry_after_seconds);
        }
    }
    // This refusal is answered here, not by finish_request, which would count it again.
    if (ipc_proto::is_agent_only(request.op) && !caller.is_agent) {
        record_outcome(state, caller, true, arrival);
        log_event(state, events::kCallerNotAllowed);
        return error_reply(id, ErrorCode::unauthorized_caller, std::nullopt);
    }
    if (entry->admission == Admission::Operation) {
        return run_operation(state, caller, id, request, *entry, arrival);
    }
    const OpOutcome outcome =
        entry->body(OpCall{state, caller, request.args, arrival, arrival + kOperationDeadline});
    return finish_request(state, caller, id, outcome, state.monotonic_now());
}

}  // namespace

OpOutcome run_engine_op(EngineState& state, const CallerKey& caller,
                        const ipc_proto::EngineRequest& request, SteadyTime deadline) {
    const EngineOpBody* entry = find_engine_op_body(request.op);
    // The pipe server answers the others itself.
    if (!entry || entry->admission != Admission::Operation) {
        return OpFailure{ipc_proto::ErrorCode::internal};
    }
    // The operation arrived one operation deadline before its deadline.
    return entry->body(
        OpCall{state, caller, request.args, deadline - kOperationDeadline, deadline});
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
    const std::lock_guard held(table.mutex);
    const std::span<std::uint8_t> frame =
        placed ? placed->frame : batch_space.take_to_overwrite(batch_reply_bound(batch));
    return answer_chunk_batch(table, caller, batch, placed, frame, arrival);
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
    } else {
        const auto done = run_batch(state, caller, placed.head, &placed, arrival, batch_space);
        answer = finish_batch(state, caller, done, arrival, batch_space);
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
