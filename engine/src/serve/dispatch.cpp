#include "serve/dispatch.hpp"

#include <mutex>
#include <variant>

#include "engine/events.hpp"
#include "files/chunk_answers.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/request.hpp"
#include "serve/run_engine_op.hpp"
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
            const OpOutcome outcome = answer_file_chunk(
                state, caller, std::get<ipc_proto::FileChunkArgs>(request.args), arrival);
            return finish_request(state, caller, id, outcome, state.monotonic_now());
        }
        case EngineOp::file_close: {
            const OpOutcome outcome =
                answer_file_close(state, caller, std::get<ipc_proto::FileCloseArgs>(request.args));
            return finish_request(state, caller, id, outcome, state.monotonic_now());
        }
        default:
            return run_operation(state, caller, id, request, arrival);
    }
}

}  // namespace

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

}  // namespace

Answer answer_placed_request(EngineState& state, const CallerKey& caller, const PlacedBatch& placed,
                             ipc_pipe::FrameBuffer& request_space,
                             ipc_pipe::FrameBuffer& batch_space) {
    return answer_placed_chunk_batch(state, caller, placed, arrive(state), request_space,
                                     batch_space);
}

Answer answer_request(EngineState& state, const CallerKey& caller,
                      std::span<const std::uint8_t> payload, ipc_pipe::FrameBuffer& batch_space) {
    const SteadyTime arrival = arrive(state);
    if (!payload.empty() && payload.front() == ipc_proto::kChunkBatchMarker) {
        return answer_chunk_batch(state, caller, payload, arrival, batch_space);
    }
    return Answer{answer_json(state, caller, payload, arrival), {}};
}

}  // namespace velmir::engine
