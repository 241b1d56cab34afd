#include "serve/serve_pipe.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "device/certificate_enrolment.hpp"
#include "engine/events.hpp"
#include "ipc-pipe/caller_check.hpp"
#include "serve/connection_loop.hpp"

namespace velmir::engine {
namespace {

// One worker: until the stop event is set (or the listening socket fails for good), accept a
// client, check it and serve it.
void serve_pipe_worker(const ipc_pipe::PipeServer& server, EngineState& state) {
    const ipc_pipe::PipeServerConfig& config = server.config();
    for (;;) {
        auto client = server.next_client();
        if (!client.ok()) return;
        ipc_pipe::PipeIo io(client->socket.get(), server.stop_event(), config.first_byte_timeout,
                            config.frame_timeout);
        const auto caller = ipc_pipe::verify_caller(*client, config.allowed_callers,
                                                    config.accounts, server.code_signature());
        if (!caller.ok()) {
            log_event(state, events::caller_refused(caller.error()));
            ipc_pipe::reply_error_and_drain(io, ipc_proto::ErrorCode::unauthorized_caller);
            continue;  // the socket closes here
        }
        io.expect_sender(caller->pid);
        serve_connection(state, io, CallerKey{caller->uid, caller->is_agent});
    }
}

}  // namespace

void serve_pipe(ipc_pipe::PipeServer& server, EngineState& state, StopSignal& stop) {
    stop.add_stop_action(server.stop_action());
    const std::uint32_t count = std::max<std::uint32_t>(server.config().instances, 1);
    std::jthread renewal([&state, &stop] { run_certificate_renewal(state, stop); });
    // Ends on the stop event, and the workers' waits with it.
    std::jthread acceptor([&server] { server.run_acceptor(); });
    {
        std::vector<std::jthread> workers;
        workers.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            workers.emplace_back([&server, &state] { serve_pipe_worker(server, state); });
        }
    }  // every worker has ended here
    // Also when the workers ended for another reason than a stop: the renewal thread waits on
    // the stop signal alone.
    stop.request_stop();
    acceptor.join();
    renewal.join();
}

}  // namespace velmir::engine
