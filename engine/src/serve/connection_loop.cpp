#include "serve/connection_loop.hpp"

#include <cstddef>
#include <optional>

#include "engine/events.hpp"
#include "files/chunk_answers.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "serve/dispatch.hpp"
#include "serve/request_read.hpp"

namespace velmir::engine {
namespace {

// One connection's requests, one after the other, with what it keeps from one to the next: the
// request's room and the room a batch is read and answered in. Each request is read only once
// the reply before it has been written whole, so nothing of a request takes effect before the
// reply to the one before it has gone out.
class Connection {
  public:
    Connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller,
               ReplyWipeWatch* watch)
        : state_(state), io_(io), caller_(caller), watch_(watch) {}

    void serve() {
        // A stop ends the connection between two requests too: a client whose next request is
        // always waiting would otherwise never meet the stop in a wait, and hold the engine up.
        while (!io_.cancelled()) {
            if (!serve_next()) return;
        }
    }

  private:
    // Reads, answers and replies to one request; whether the connection goes on.
    bool serve_next() {
        // A read failure, the end of the stream or a length of 0 ends the connection silently.
        auto request = read_request(io_, ipc_proto::frame_read_limit(caller_.is_agent),
                                    request_space_, batch_space_, session_direction_);
        if (!request.ok()) {
            refuse_frame(request.error());
            return false;
        }
        // Only the agent's limit lets a body this long through, and only for a chunk batch.
        if (!request->placed && ipc_proto::classify_request_payload(request->body) ==
                                    ipc_proto::PayloadKind::TooLarge) {
            request_space_.wipe();
            ipc_pipe::reply_error_and_drain(io_, ipc_proto::ErrorCode::too_large);
            return false;
        }
        Answer answer = request->placed
                            ? answer_placed_request(state_, caller_, *request->placed, batch_space_)
                            : answer_request(state_, caller_, request->body, batch_space_);
        // The request's bytes are wiped before the reply goes out, but for the sealed chunks of
        // a decryption batch that went through: they were never secret.
        const bool sealed_request = !answer.frame && !answer.empty() && !answer.sealed_only;
        if (!sealed_request) request_space_.wipe();
        return reply(std::move(answer));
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

    // Writes the answer whole; whether the connection goes on. A batch reply is sent from its
    // room in pieces, and a plaintext one wiped from there once its send has returned.
    bool reply(Answer answer) {
        if (answer.empty()) {
            batch_space_.wipe();
            return false;
        }
        if (answer.frame) {
            const auto written = io_.write_all(answer.frame->bytes());
            answer.frame->release();
            batch_space_.wipe();
            return written.ok();
        }
        const auto written = io_.write_all(answer.pieces());
        if (!answer.sealed_only) {
            batch_space_.wipe();
            if (watch_ != nullptr) watch_->wiped(answer.pieces());
        }
        return written.ok();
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
    ipc_pipe::FrameBuffer batch_space_;
};

}  // namespace

void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller,
                      ReplyWipeWatch* watch) {
    Connection(state, io, caller, watch).serve();
}

}  // namespace velmir::engine
