#include "connection_loop.hpp"

#include <optional>

#include "dispatch.hpp"
#include "engine/events.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "request_read.hpp"

namespace velmir::engine {

void serve_connection(EngineState& state, ipc_pipe::PipeIo& io, const CallerKey& caller) {
    // The request's and a batch reply's room, kept for the whole connection: an agent's file
    // session sends its batches on one connection.
    ipc_pipe::FrameBuffer request_space;
    ipc_pipe::FrameBuffer batch_space;
    for (;;) {
        // A stop ends the connection between two requests too: a client whose next request is
        // always waiting would otherwise never meet the stop in a wait, and hold the engine up.
        if (io.cancelled()) return;
        // A read failure, the end of the stream or a length of 0 ends the connection silently.
        auto request = read_request(io, ipc_proto::frame_read_limit(caller.is_agent), request_space,
                                    batch_space);
        if (!request.ok()) {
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
            ipc_pipe::reply_error_and_drain(io, ipc_proto::ErrorCode::too_large);
            return;
        }
        Answer answer = request->placed ? answer_placed_request(state, caller, *request->placed,
                                                                request_space, batch_space)
                                        : answer_request(state, caller, request->body, batch_space);
        // The request's bytes are wiped before the reply goes out.
        request_space.wipe();
        if (answer.empty()) return;
        const auto written = io.write_all(answer.bytes());
        if (answer.frame) answer.frame->release();
        if (!answer.sealed_only) batch_space.wipe();
        if (!written.ok()) return;
    }
}

}  // namespace velmir::engine
