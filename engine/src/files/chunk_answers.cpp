#include "files/chunk_answers.hpp"

#include <array>
#include <mutex>
#include <string>

#include "api-client/request_bytes.hpp"
#include "base/base64url.hpp"
#include "base/secure_bytes.hpp"
#include "device/client_certificate.hpp"
#include "engine/events.hpp"
#include "files/file_sessions.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/op_result.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/fingerprint.hpp"
#include "key-provider/identity.hpp"
#include "serve/dispatch.hpp"
#include "state/admission.hpp"
#include "state/error_mapping.hpp"
#include "state/operation_status.hpp"
#include "state/registration_state.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

std::string_view custody_name(key_provider::CustodyKind kind) {
    const std::string_view name = key_provider::custody_kind_name(kind);
    return name.empty() ? "unknown" : name;
}

// notAfter of the current client certificate of this device, when there is one.
std::optional<std::uint64_t> certificate_not_after(const EngineState& state,
                                                   std::string_view device_id) {
    const auto store = load_client_certificate(state, device_id);
    if (!store.ok()) return std::nullopt;
    const auto record = read_client_certificate_file(store.value());
    if (!record.ok() || !record.value() || !record.value()->current) return std::nullopt;
    return record.value()->current->not_after;  // the record, keys and all, is wiped as it goes
}

std::optional<ipc_proto::Frame> refuse_batch(EngineState& state, const CallerKey& caller,
                                             ErrorCode code, SteadyTime now) {
    if (counts_as_failure(code)) {
        const std::lock_guard lock(state.callers.mutex);
        record_request_outcome(state.callers, caller, true, now);
    }
    log_event(state, events::operation_failed(code));
    return error_reply(std::nullopt, code, std::nullopt);
}

}  // namespace

OpOutcome answer_get_status(EngineState& state, const CallerKey& caller) {
    ipc_proto::StatusResult status;
    status.engine_version = api_client::kEngineVersion;
    status.file_encryption = state.file_encryption;
    status.file_batch = caller.is_agent && state.file_encryption && state.file_batch;

    const auto custody = state.custody_factory();
    if (!custody.ok()) return OpFailure{to_error_code(custody.error())};
    const key_provider::IdentityStore store{
        state.data_folder + "/" + key_provider::kIdentityFileName, *custody.value(), state.suite};
    const auto identity = key_provider::read_identity_file(store);
    if (!identity.ok()) return OpFailure{to_error_code(identity.error())};

    OpResultBytes held;
    switch (identity.value().state) {
        case key_provider::IdentityOpenState::Absent:
            status.state = ipc_proto::RegistrationState::no_identity;
            break;
        case key_provider::IdentityOpenState::Unusable:
            status.state = ipc_proto::RegistrationState::degraded;
            break;
        case key_provider::IdentityOpenState::Opened: {
            const key_provider::IdentityInfo& info = *identity.value().info;
            status.device_id = held.keep_text(info.device_id);
            status.suite = key_provider::mlkem_suite_name(info.suite);
            status.custody = custody_name(info.custody);
            status.key_fingerprint =
                held.keep_text(key_provider::identity_fingerprint(info.public_key));
            status.certificate_not_after = certificate_not_after(state, info.device_id);
            status.state = registration_state_for(state.registration_state, info.device_id);
            break;
        }
    }
    OpOutcome outcome(ipc_proto::OpResult{status});
    outcome.held = std::move(held);
    return outcome;
}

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

OpOutcome answer_file_chunk(EngineState& state, const CallerKey& caller,
                            const ipc_proto::FileChunkArgs& args, SteadyTime arrival) {
    const auto length = base64url_decoded_length(args.data);
    if (!length) return OpFailure{ErrorCode::bad_request};
    SecureBytes input(*length);
    if (!crypto_base64url_decode_into(args.data, input)) {
        return OpFailure{ErrorCode::bad_request};
    }
    velmir::Result<FileChunkOutput, ErrorCode> chunk = ErrorCode::internal;
    {
        const std::lock_guard lock(state.file_sessions.mutex);
        chunk = process_file_chunk(state.file_sessions, caller, args.session, args.index, input,
                                   arrival);
    }
    if (!chunk.ok()) return OpFailure{chunk.error()};
    OpResultBytes held;
    const ipc_proto::ChunkResult result{held.keep(std::move(chunk->data)), chunk->last};
    OpOutcome outcome(ipc_proto::OpResult{result});
    outcome.held = std::move(held);
    return outcome;
}

OpOutcome answer_file_close(EngineState& state, const CallerKey& caller,
                            const ipc_proto::FileCloseArgs& args) {
    {
        const std::lock_guard lock(state.file_sessions.mutex);
        close_file_session(state.file_sessions, caller, args.session);
    }
    return OpOutcome(ipc_proto::OpResult{ipc_proto::CloseResult{}});
}

namespace {

// A batch's inputs: back to back in the request (the decoded head's `inputs`), or placed in
// `batch_space` where their sealed outputs go.
struct BatchInputs {
    ipc_proto::ChunkBatchRequest batch;
    const PlacedBatch* placed = nullptr;
};

// A placed batch for a decryption session (a last batch short enough to fit the slots): its
// inputs are put back to back in `request_space`, as a batch read whole would have them.
void gather_placed_inputs(BatchInputs& inputs, ipc_pipe::FrameBuffer& request_space,
                          ipc_pipe::FrameBuffer& batch_space) {
    const PlacedBatch& placed = *inputs.placed;
    const std::span<std::uint8_t> body = request_space.take(placed.input_length);
    std::size_t at = 0;
    for (std::size_t i = 0; i < placed.count; ++i) {
        const auto input = placed.input(i);
        std::copy(input.begin(), input.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
        at += input.size();
    }
    batch_space.wipe();
    inputs.batch.inputs = body;
    inputs.placed = nullptr;
}

Answer run_chunk_batch(EngineState& state, const CallerKey& caller, BatchInputs inputs,
                       SteadyTime arrival, ipc_pipe::FrameBuffer* request_space,
                       ipc_pipe::FrameBuffer& batch_space) {
    const ipc_proto::ChunkBatchRequest& batch = inputs.batch;
    const auto text = ipc_proto::session_id_text(batch.session_id);
    const std::string_view session_id(text.data(), text.size());

    std::span<std::uint8_t> reply;
    std::optional<ErrorCode> failure;
    bool sealed = false;
    {
        const std::lock_guard lock(state.file_sessions.mutex);
        expire_file_sessions(state.file_sessions, arrival);
        const auto found = state.file_sessions.sessions.find(std::string(session_id));
        if (found == state.file_sessions.sessions.end() || !(found->second.owner == caller)) {
            failure = ErrorCode::bad_request;  // the sessions stay as they are
        } else {
            const FileSession& session = found->second;
            sealed = session.direction == FileDirection::Encrypt;
            if (inputs.placed && !sealed) {
                gather_placed_inputs(inputs, *request_space, batch_space);
            }
            // Placed inputs are checked by their lengths alone, as if back to back: their slots
            // hold whole chunks but the last, as every batch that passes has them.
            ipc_proto::ChunkBatchRequest shape = batch;
            if (inputs.placed)
                shape.inputs = {inputs.placed->frame.data(), inputs.placed->input_length};
            const auto slices = ipc_proto::check_chunk_batch(
                shape, {session.header.size, session.chunk_count(), session.next_index, !sealed});
            std::array<std::size_t, ipc_proto::kMaxChunksPerBatch> lengths{};
            bool lengths_known = slices.has_value();
            for (std::size_t i = 0; lengths_known && i < slices->count; ++i) {
                const auto length = file_chunk_output_length(session, batch.first_index + i);
                lengths_known = length.has_value();
                lengths[i] = length.value_or(0);
            }
            const auto size =
                lengths_known
                    ? ipc_proto::chunk_batch_reply_size(std::span(lengths).first(slices->count))
                    : std::nullopt;
            if (!lengths_known) {
                take_file_session(state.file_sessions, session_id);  // its key is wiped
                failure = ErrorCode::bad_request;
            } else if (!size || (inputs.placed && *size != inputs.placed->frame.size())) {
                failure = ErrorCode::internal;
            } else {
                // Every byte of the reply is written below, or the whole of it wiped.
                reply = inputs.placed ? inputs.placed->frame : batch_space.take_to_overwrite(*size);
                std::uint8_t* out = reply.data() + ipc_proto::kChunkBatchReplyOutputsOffset;
                bool last = false;
                for (std::size_t i = 0; i < slices->count && !failure; ++i) {
                    // A placed chunk is sealed in place: its input lies inside its output.
                    const auto input = inputs.placed ? inputs.placed->input(i) : slices->chunks[i];
                    auto done = process_file_chunk_into(state.file_sessions, caller, session_id,
                                                        batch.first_index + i, input,
                                                        {out, lengths[i]}, arrival);
                    if (done.ok()) {
                        last = *done;
                        out += lengths[i];
                    } else {
                        failure = done.error();  // the session has ended
                    }
                }
                ipc_proto::write_chunk_batch_reply_head(
                    reply, static_cast<std::uint8_t>(slices->count), last);
            }
        }
    }
    if (failure) {
        // The outputs of the chunks before the failing one, and placed inputs not yet sealed.
        batch_space.wipe();
        return {refuse_batch(state, caller, *failure, arrival), {}};
    }
    {
        const std::lock_guard lock(state.callers.mutex);
        record_request_outcome(state.callers, caller, false, arrival);
    }
    // Sealed chunks are no secret: the buffer is left for the next batch to overwrite.
    return {std::nullopt, reply, sealed};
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

}  // namespace

Answer answer_chunk_batch(EngineState& state, const CallerKey& caller,
                          std::span<const std::uint8_t> payload, SteadyTime arrival,
                          ipc_pipe::FrameBuffer& batch_space) {
    if (auto refused = admit_chunk_batch(state, caller, arrival)) return std::move(*refused);
    const auto batch = ipc_proto::decode_chunk_batch_request(payload);
    if (!batch) return {refuse_batch(state, caller, ErrorCode::bad_request, arrival), {}};
    return run_chunk_batch(state, caller, {*batch, nullptr}, arrival, nullptr, batch_space);
}

Answer answer_placed_chunk_batch(EngineState& state, const CallerKey& caller,
                                 const PlacedBatch& placed, SteadyTime arrival,
                                 ipc_pipe::FrameBuffer& request_space,
                                 ipc_pipe::FrameBuffer& batch_space) {
    Answer answer;
    if (auto refused = admit_chunk_batch(state, caller, arrival)) {
        answer = std::move(*refused);
    } else {
        // The head decoded when the batch was placed.
        const auto batch = ipc_proto::decode_chunk_batch_request(placed.head);
        answer = batch ? run_chunk_batch(state, caller, {*batch, &placed}, arrival, &request_space,
                                         batch_space)
                       : Answer{refuse_batch(state, caller, ErrorCode::bad_request, arrival), {}};
    }
    // A refusal leaves the plaintext that was read into the reply frame: it goes now.
    if (answer.frame) batch_space.wipe();
    return answer;
}

}  // namespace velmir::engine
