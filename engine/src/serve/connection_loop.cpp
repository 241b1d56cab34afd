#include "serve/connection_loop.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

#include "engine/events.hpp"
#include "files/chunk_answers.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "serve/dispatch.hpp"
#include "serve/reply_sender.hpp"
#include "serve/request_read.hpp"

namespace velmir::engine {
namespace {

std::atomic<ReplyWipeWatch*> wipe_watch{nullptr};

void tell_wiped(std::span<const std::span<const std::uint8_t>> reply) {
    if (ReplyWipeWatch* watch = wipe_watch.load(std::memory_order_acquire)) watch->wiped(reply);
}

}  // namespace

void watch_reply_wipes(ReplyWipeWatch* watch) noexcept {
    wipe_watch.store(watch, std::memory_order_release);
}

void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller) {
    // The request's room and two rooms for batch replies, kept for the whole connection: an
    // agent's file session sends its batches on one connection, and the next batch is read into
    // one room while the last reply goes out of the other.
    ipc_pipe::FrameBuffer request_space;
    std::array<ipc_pipe::FrameBuffer, 2> batch_spaces;
    std::size_t current = 0;
    ReplySender sender(io);
    // Whether a reply is in flight, its pieces, and whether its room is wiped once it is sent.
    bool in_flight = false;
    Answer in_flight_reply;
    bool wipe_in_flight = false;
    // A batch is placed by the direction of the caller's session it names.
    const BatchSessionLookup session_direction = [&](const ipc_proto::ChunkBatchRequest& batch) {
        const std::lock_guard lock(state.file_sessions.mutex);
        return batch_session_direction(state.file_sessions, caller, batch, state.monotonic_now());
    };
    // Waits until the reply in flight has gone (or failed): no other bytes may be written before
    // it, and its room may not be touched while it is sent. Whether it went out whole.
    const auto settle = [&]() -> bool {
        if (!in_flight) return true;
        const bool sent = sender.wait();
        // The sender wiped a plaintext reply's room right after its send.
        if (wipe_in_flight) tell_wiped(in_flight_reply.pieces());
        in_flight = false;
        return sent;
    };
    for (;;) {
        // A stop ends the connection between two requests too: a client whose next request is
        // always waiting would otherwise never meet the stop in a wait, and hold the engine up.
        if (io.cancelled()) {
            settle();
            return;
        }
        ipc_pipe::FrameBuffer& batch_space = batch_spaces[current];
        // A read failure, the end of the stream or a length of 0 ends the connection silently.
        auto request = read_request(io, ipc_proto::frame_read_limit(caller.is_agent), request_space,
                                    batch_space, session_direction);
        if (!request.ok()) {
            if (!settle()) return;
            if (request.error().kind == ipc_pipe::FrameReadErrorKind::TooLarge) {
                ipc_pipe::reply_error_and_drain(io, ipc_proto::ErrorCode::too_large);
            } else if (request.error().io.kind == ipc_pipe::PipeIoErrorKind::ForeignSender) {
                // The checked caller handed its connection on to a process never checked.
                log_event(state,
                          events::caller_refused(ipc_pipe::CallerRefusal::ProcessGoneOrChanged));
                ipc_pipe::reply_error_and_drain(io, ipc_proto::ErrorCode::unauthorized_caller);
            }
            return;
        }
        // Only the agent's limit lets a body this long through, and only for a chunk batch.
        if (!request->placed && ipc_proto::classify_request_payload(request->body) ==
                                    ipc_proto::PayloadKind::TooLarge) {
            request_space.wipe();
            if (settle()) ipc_pipe::reply_error_and_drain(io, ipc_proto::ErrorCode::too_large);
            return;
        }
        Answer answer = request->placed
                            ? answer_placed_request(state, caller, *request->placed, batch_space)
                            : answer_request(state, caller, request->body, batch_space);
        // The request's bytes are wiped before the reply goes out, but for the sealed chunks of
        // a decryption batch that went through: they were never secret.
        const bool sealed_request = !answer.frame && !answer.empty() && !answer.sealed_only;
        if (!sealed_request) request_space.wipe();
        const bool earlier_sent = settle();
        if (answer.empty() || !earlier_sent) {
            if (answer.frame) answer.frame->release();
            batch_space.wipe();
            return;
        }
        if (!answer.frame) {
            // A batch reply in its room: sent from there while the next request is read into
            // the other room.
            wipe_in_flight = !answer.sealed_only;
            sender.start(answer.pieces(), wipe_in_flight ? &batch_space : nullptr);
            in_flight = true;
            in_flight_reply = std::move(answer);
            current ^= 1U;
            continue;
        }
        const auto written = io.write_all(answer.frame->bytes());
        answer.frame->release();
        if (!answer.sealed_only) batch_space.wipe();
        if (!written.ok()) return;
    }
}

}  // namespace velmir::engine
