#include "files/chunk_answers.hpp"

#include <array>

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

}  // namespace

OpOutcome answer_file_chunk(FileSessionTable& table, const CallerKey& caller,
                            std::string_view session, std::uint64_t index,
                            std::span<const std::uint8_t> input, SteadyTime arrival) {
    const auto session_id = ipc_proto::parse_session_id(session);
    if (!session_id) return OpFailure{ErrorCode::bad_request};
    auto chunk = process_file_chunk(table, caller, *session_id, index, input, arrival);
    if (!chunk.ok()) return OpFailure{chunk.error()};
    OpResultBytes held;
    const ipc_proto::ChunkResult result{held.keep(std::move(chunk->data)), chunk->last};
    OpOutcome outcome(ipc_proto::OpResult{result});
    outcome.held = std::move(held);
    return outcome;
}

OpOutcome answer_file_close(FileSessionTable& table, const CallerKey& caller,
                            std::string_view session) {
    if (const auto session_id = ipc_proto::parse_session_id(session)) {
        close_file_session(table, caller, *session_id);
    }
    return OpOutcome(ipc_proto::OpResult{ipc_proto::CloseResult{}});
}

std::optional<FileDirection> batch_session_direction(FileSessionTable& table,
                                                     const CallerKey& caller,
                                                     const ipc_proto::ChunkBatchRequest& batch,
                                                     SteadyTime arrival) {
    expire_file_sessions(table, arrival);
    const auto found = table.sessions.find(batch.session_id);
    if (found == table.sessions.end() || !(found->second.owner == caller)) return std::nullopt;
    return found->second.direction;
}

std::size_t batch_reply_bound(const ipc_proto::ChunkBatchRequest& batch) {
    return ipc_proto::kChunkBatchReplyOutputsOffset + batch.inputs.size() +
           std::size_t{batch.count} * ipc_proto::kChunkSealOverhead;
}

Result<BatchOutputs, ErrorCode> answer_chunk_batch(
    FileSessionTable& table, std::unique_lock<std::mutex>& held, const CallerKey& caller,
    const ipc_proto::ChunkBatchRequest& batch, const PlacedBatch* placed,
    std::span<std::uint8_t> frame, SteadyTime arrival) {
    const ipc_proto::SessionId& session_id = batch.session_id;
    expire_file_sessions(table, arrival);
    const auto found = table.sessions.find(session_id);
    if (found == table.sessions.end() || !(found->second.owner == caller)) {
        return ErrorCode::bad_request;  // the sessions stay as they are
    }
    const FileSession& session = found->second;
    const bool sealed = session.direction == FileDirection::Encrypt;
    if (placed && placed->opening == sealed) {
        return ErrorCode::internal;  // placed for a session of the other direction
    }
    // Placed inputs are checked by their lengths alone, as if back to back: their slots hold
    // whole chunks but the last, as every batch that passes has them.
    ipc_proto::ChunkBatchRequest shape = batch;
    if (placed) shape.inputs = {placed->frame.data(), placed->input_length};
    const auto slices = check_chunk_batch(shape, session);
    std::array<std::size_t, ipc_proto::kMaxChunksPerBatch> lengths{};
    std::size_t size = ipc_proto::kChunkBatchReplyOutputsOffset;
    bool lengths_known = slices.has_value();
    for (std::size_t i = 0; lengths_known && i < slices->count; ++i) {
        const auto length = file_chunk_output_length(session, batch.first_index + i);
        lengths_known = length.has_value();
        lengths[i] = length.value_or(0);
        size += lengths[i];
    }
    if (!lengths_known) {
        take_file_session(table, session_id);  // its key is wiped
        return ErrorCode::bad_request;
    }
    // Chunks opened in place leave their seals' bytes between their outputs.
    const bool in_place_opening = placed && placed->opening;
    const std::size_t room =
        in_place_opening ? size + slices->count * ipc_proto::kChunkSealOverhead : size;
    if (placed ? room != frame.size() : room > frame.size()) {
        return ErrorCode::internal;
    }
    // Every output byte is written below, or the whole frame wiped.
    std::array<std::span<const std::uint8_t>, ipc_proto::kMaxChunksPerBatch> inputs{};
    std::array<std::span<std::uint8_t>, ipc_proto::kMaxChunksPerBatch> outputs{};
    std::uint8_t* out = frame.data() + ipc_proto::kChunkBatchReplyOutputsOffset;
    for (std::size_t i = 0; i < slices->count; ++i) {
        // A placed chunk is turned in place: its input lies inside its output, or around it.
        inputs[i] = placed ? placed->input(i) : slices->chunks[i];
        outputs[i] = placed ? placed->output(i) : std::span<std::uint8_t>{out, lengths[i]};
        out += lengths[i];
    }
    const auto done = process_file_chunks_into(table, held, caller, session_id, batch.first_index,
                                               std::span(inputs).first(slices->count),
                                               std::span(outputs).first(slices->count), arrival);
    if (!done) {
        return done.error();  // the session has ended
    }
    BatchOutputs result;
    result.frame = frame.first(size);
    if (in_place_opening) {
        result.pieces[0] = frame.first(ipc_proto::kChunkBatchReplyOutputsOffset);
        for (std::size_t i = 0; i < slices->count; ++i) result.pieces[1 + i] = outputs[i];
        result.piece_count = 1 + slices->count;
    } else {
        result.pieces[0] = result.frame;
        result.piece_count = 1;
    }
    result.count = static_cast<std::uint8_t>(slices->count);
    result.last = *done;
    result.sealed_only = sealed;
    return result;
}

}  // namespace velmir::engine
