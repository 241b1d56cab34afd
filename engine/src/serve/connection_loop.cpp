#include "serve/connection_loop.hpp"

#include <array>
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

// One connection's requests, one after the other, with what it keeps from one to the next: the
// request's room and two rooms for batch replies (an agent's file session sends its batches on
// one connection, and the next batch is read into one room while the last reply goes out of the
// other), and the batch reply in flight.
class Connection {
  public:
    Connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller,
               ReplyWipeWatch* watch)
        : state_(state), io_(io), caller_(caller), watch_(watch), sender_(io) {}

    void serve() {
        // A stop ends the connection between two requests too: a client whose next request is
        // always waiting would otherwise never meet the stop in a wait, and hold the engine up.
        while (!io_.cancelled()) {
            if (!serve_next()) return;
        }
        settle();
    }

  private:
    // Reads, answers and replies to one request; whether the connection goes on.
    bool serve_next() {
        ipc_pipe::FrameBuffer& batch_space = batch_spaces_[current_];
        // A read failure, the end of the stream or a length of 0 ends the connection silently.
        auto request = read_request(io_, ipc_proto::frame_read_limit(caller_.is_agent),
                                    request_space_, batch_space, session_direction_);
        if (!request.ok()) {
            if (settle()) refuse_frame(request.error());
            return false;
        }
        // Only the agent's limit lets a body this long through, and only for a chunk batch.
        if (!request->placed && ipc_proto::classify_request_payload(request->body) ==
                                    ipc_proto::PayloadKind::TooLarge) {
            request_space_.wipe();
            if (settle()) ipc_pipe::reply_error_and_drain(io_, ipc_proto::ErrorCode::too_large);
            return false;
        }
        Answer answer = request->placed
                            ? answer_placed_request(state_, caller_, *request->placed, batch_space)
                            : answer_request(state_, caller_, request->body, batch_space);
        // The request's bytes are wiped before the reply goes out, but for the sealed chunks of
        // a decryption batch that went through: they were never secret.
        const bool sealed_request = !answer.frame && !answer.empty() && !answer.sealed_only;
        if (!sealed_request) request_space_.wipe();
        return reply(std::move(answer), batch_space);
    }

    // The answer of a frame that could not be read whole, if it gets one.
    void refuse_frame(const ipc_pipe::FrameReadError& error) {
        if (error.kind == ipc_pipe::FrameReadErrorKind::TooLarge) {
            ipc_pipe::reply_error_and_drain(io_, ipc_proto::ErrorCode::too_large);
        } else if (error.io.kind == ipc_pipe::PipeIoErrorKind::ForeignSender) {
            // The checked caller handed its connection on to a process never checked.
            log_event(state_,
                      events::caller_refused(ipc_pipe::CallerRefusal::ProcessGoneOrChanged));
            ipc_pipe::reply_error_and_drain(io_, ipc_proto::ErrorCode::unauthorized_caller);
        }
    }

    // Writes the answer once the reply before it has gone; whether the connection goes on.
    bool reply(Answer answer, ipc_pipe::FrameBuffer& batch_space) {
        const bool earlier_sent = settle();
        if (answer.empty() || !earlier_sent) {
            if (answer.frame) answer.frame->release();
            batch_space.wipe();
            return false;
        }
        if (!answer.frame) {
            start_batch_reply(std::move(answer), batch_space);
            return true;
        }
        const auto written = io_.write_all(answer.frame->bytes());
        answer.frame->release();
        if (!answer.sealed_only) batch_space.wipe();
        return written.ok();
    }

    // A batch reply in its room: sent from there while the next request is read into the other
    // room.
    void start_batch_reply(Answer answer, ipc_pipe::FrameBuffer& batch_space) {
        wipe_in_flight_ = !answer.sealed_only;
        sender_.start(answer.pieces(), wipe_in_flight_ ? &batch_space : nullptr);
        in_flight_ = true;
        in_flight_reply_ = std::move(answer);
        current_ ^= 1U;
    }

    // Waits until the reply in flight has gone (or failed): no other bytes may be written before
    // it, and its room may not be touched while it is sent. Whether it went out whole.
    bool settle() {
        if (!in_flight_) return true;
        const bool sent = sender_.wait();
        // The sender wiped a plaintext reply's room right after its send.
        if (wipe_in_flight_ && watch_ != nullptr) watch_->wiped(in_flight_reply_.pieces());
        in_flight_ = false;
        return sent;
    }

    EngineState& state_;
    ipc_pipe::PipeIo& io_;
    const CallerKey caller_;
    ReplyWipeWatch* const watch_;
    // A batch is placed by the direction of the caller's session it names.
    const BatchSessionLookup session_direction_ = [this](const ipc_proto::ChunkBatchRequest& b) {
        const std::lock_guard lock(state_.file_sessions.mutex);
        return batch_session_direction(state_.file_sessions, caller_, b, state_.monotonic_now());
    };
    ipc_pipe::FrameBuffer request_space_;
    std::array<ipc_pipe::FrameBuffer, 2> batch_spaces_;
    std::size_t current_ = 0;
    // Declared after the rooms: it waits for its send, which may wipe a room, before they go.
    ReplySender sender_;
    // Whether a reply is in flight, its pieces, and whether its room is wiped once it is sent.
    bool in_flight_ = false;
    Answer in_flight_reply_;
    bool wipe_in_flight_ = false;
};

}  // namespace

void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller,
                      ReplyWipeWatch* watch) {
    Connection(state, io, caller, watch).serve();
}

}  // namespace velmir::engine
