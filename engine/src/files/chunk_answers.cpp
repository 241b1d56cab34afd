#include "files/chunk_answers.hpp"

#include <array>

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using ipc_proto::kChunkBatchReplyOutputsOffset;
using ipc_proto::kMaxChunksPerBatch;

// The caller's own session of this id, after expiry; none for a missing or foreign one.
FileSession* own_session(FileSessionTable& table, const CallerKey& caller,
                         const ipc_proto::SessionId& session_id, SteadyTime arrival) {
    expire_file_sessions(table, arrival);
    const auto found = table.sessions.find(session_id);
    if (found == table.sessions.end() || !(found->second.owner == caller)) return nullptr;
    return &found->second;
}

// The inputs of a batch as its session checks them: placed inputs by their lengths alone, as if
// back to back (their slots hold whole chunks but the last, as every batch that passes has them).
ipc_proto::ChunkBatchRequest batch_shape(const ipc_proto::ChunkBatchRequest& batch,
                                         const PlacedBatch* placed) {
    ipc_proto::ChunkBatchRequest shape = batch;
    if (placed) shape.inputs = {placed->frame.data(), placed->input_length};
    return shape;
}

// The length of each chunk's output, and the reply frame's length up to the end of the last one
// when they lie back to back.
struct OutputLengths {
    std::array<std::size_t, kMaxChunksPerBatch> each{};
    std::size_t reply = kChunkBatchReplyOutputsOffset;
};

std::optional<OutputLengths> output_lengths(const FileSession& session, std::uint64_t first_index,
                                            std::size_t count) {
    OutputLengths lengths;
    for (std::size_t i = 0; i < count; ++i) {
        const auto length = file_chunk_output_length(session, first_index + i);
        if (!length) return std::nullopt;
        lengths.each[i] = *length;
        lengths.reply += *length;
    }
    return lengths;
}

// Where each chunk is read and written: a placed chunk where it lies (it is turned in place, its
// input inside its output or around it), any other from its slice of the batch into the frame,
// the outputs back to back after the reply's head.
struct ChunkPlaces {
    std::array<std::span<const std::uint8_t>, kMaxChunksPerBatch> inputs{};
    std::array<std::span<std::uint8_t>, kMaxChunksPerBatch> outputs{};
    std::size_t count = 0;
};

ChunkPlaces place_chunks(const ChunkSlices& slices, const OutputLengths& lengths,
                         const PlacedBatch* placed, std::span<std::uint8_t> frame) {
    ChunkPlaces places;
    places.count = slices.count;
    std::uint8_t* out = frame.data() + kChunkBatchReplyOutputsOffset;
    for (std::size_t i = 0; i < slices.count; ++i) {
        places.inputs[i] = placed ? placed->input(i) : slices.chunks[i];
        places.outputs[i] =
            placed ? placed->output(i) : std::span<std::uint8_t>{out, lengths.each[i]};
        out += lengths.each[i];
    }
    return places;
}

// The reply of chunks that went through, sent from `frame` (the reply up to its last output):
// whole, or when the chunks were opened in place its head and then each output where it lies.
BatchOutputs batch_outputs(std::span<std::uint8_t> frame, const ChunkPlaces& places,
                           bool in_place_opening, bool last, bool sealed) {
    BatchOutputs result;
    result.frame = frame;
    if (in_place_opening) {
        result.pieces[0] = frame.first(kChunkBatchReplyOutputsOffset);
        for (std::size_t i = 0; i < places.count; ++i) result.pieces[1 + i] = places.outputs[i];
        result.piece_count = 1 + places.count;
    } else {
        result.pieces[0] = result.frame;
        result.piece_count = 1;
    }
    result.count = static_cast<std::uint8_t>(places.count);
    result.last = last;
    result.sealed_only = sealed;
    return result;
}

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
    const FileSession* session = own_session(table, caller, batch.session_id, arrival);
    if (session == nullptr) return std::nullopt;
    return session->direction;
}

std::size_t batch_reply_bound(const ipc_proto::ChunkBatchRequest& batch) {
    return ipc_proto::kChunkBatchReplyOutputsOffset + batch.inputs.size() +
           std::size_t{batch.count} * ipc_proto::kChunkSealOverhead;
}

Result<BatchOutputs, ErrorCode> answer_chunk_batch(FileSessionTable& table, const CallerKey& caller,
                                                   const ipc_proto::ChunkBatchRequest& batch,
                                                   const PlacedBatch* placed,
                                                   std::span<std::uint8_t> frame,
                                                   SteadyTime arrival) {
    const FileSession* session = own_session(table, caller, batch.session_id, arrival);
    if (session == nullptr) {
        return ErrorCode::bad_request;  // the sessions stay as they are
    }
    const bool sealed = session->direction == FileDirection::Encrypt;
    if (placed && placed->opening == sealed) {
        return ErrorCode::internal;  // placed for a session of the other direction
    }
    const auto slices = check_chunk_batch(batch_shape(batch, placed), *session);
    const auto lengths =
        slices ? output_lengths(*session, batch.first_index, slices->count) : std::nullopt;
    if (!lengths) {
        take_file_session(table, batch.session_id);  // its key is wiped
        return ErrorCode::bad_request;
    }
    // Chunks opened in place leave their seals' bytes between their outputs.
    const bool in_place_opening = placed && placed->opening;
    const std::size_t room = in_place_opening
                                 ? lengths->reply + slices->count * ipc_proto::kChunkSealOverhead
                                 : lengths->reply;
    if (placed ? room != frame.size() : room > frame.size()) {
        return ErrorCode::internal;
    }
    // Every output byte is written by the chunks, or the whole frame wiped.
    const ChunkPlaces places = place_chunks(*slices, *lengths, placed, frame);
    const auto done =
        process_file_chunks_into(table, caller, batch.session_id, batch.first_index,
                                 std::span(places.inputs).first(places.count),
                                 std::span(places.outputs).first(places.count), arrival);
    if (!done) {
        return done.error();  // the session has ended
    }
    return batch_outputs(frame.first(lengths->reply), places, in_place_opening, *done, sealed);
}

}  // namespace velmir::engine
