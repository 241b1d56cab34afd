/*
 * Carries one request to the engine and brings its reply back, turning each failure on the way
 * into a CommandError. A call on a connection of its own connects first and then joins the path of
 * callers who already hold one: take an id, write the text, exchange the frame, parse the payload.
 * The exchange replaces a closed or idle connection before it sends and closes the socket when it
 * fails, so the socket and last_used carry state from one exchange to the next. Releasing a file
 * session runs over the same path and drops the outcome.
 */
#include "engine_client/engine_calls.hpp"

#include <utility>

#include "engine_client/ids.hpp"
#include "engine_client/request_text.hpp"
#include "ipc-proto/reply_read.hpp"
#include "limits.hpp"

namespace velmir::agent::engine_client {

CommandError command_error_from_pipe(const ipc_pipe::PipeClientError& error) {
    return command_error(ipc_pipe::error_code_of(error));
}

Result<EngineConnection, CommandError> connect_engine(const EngineClientConfig& config) {
    auto connection = ipc_pipe::open_engine_connection(config);
    if (!connection) {
        return command_error(ipc_proto::ErrorCode::engine_unavailable);
    }
    return std::move(connection).value();
}

Result<void, CommandError> refresh_connection(EngineConnection& connection) {
    const auto now = ipc_pipe::MonotonicClock::now();
    // A last_used later than now counts as not idle, so the subtraction is never negative. With
    // the limit at 5 s, a rest of 4.9 s keeps the connection and one of exactly 5 s replaces it.
    const bool idle =
        now >= connection.last_used && now - connection.last_used >= kIdleReconnectAfter;
    if (connection.is_open() && !idle) {
        return {};
    }
    if (connection.client_config == nullptr) {
        return command_error(ipc_proto::ErrorCode::engine_unavailable);
    }
    auto fresh = connect_engine(*connection.client_config);
    if (!fresh) {
        return fresh.error();
    }
    // last_used is not touched here: an idle connection goes on counting as idle until
    // exchange_frame has completed an exchange on it.
    connection.socket = std::move(fresh->socket);
    connection.io_timeout = fresh->io_timeout;
    return {};
}

Result<ipc_proto::Frame, CommandError> exchange_frame(EngineConnection& connection,
                                                      std::span<const std::uint8_t> request,
                                                      std::uint32_t max_reply) {
    if (auto fresh = refresh_connection(connection); !fresh) {
        return fresh.error();
    }
    // Tested after the refresh, so a failed reconnect is reported first; the socket stays open
    // because nothing was sent.
    if (request.empty()) {
        return command_error(ipc_proto::ErrorCode::engine_unavailable);
    }
    auto reply = ipc_pipe::send_and_receive(connection, request, max_reply);
    if (!reply) {
        connection.socket.reset();
        return command_error_from_pipe(reply.error());
    }
    connection.last_used = ipc_pipe::MonotonicClock::now();
    return std::move(reply).value();
}

Result<std::string_view, CommandError> parse_engine_reply(std::span<const std::uint8_t> payload) {
    auto read = ipc_proto::read_reply(payload);
    if (read) {
        return read.value();
    }
    // The error made from a code carries no retry time, so the engine's is copied over separately.
    CommandError failure = command_error_from_code(read.error().code);
    failure.retry_after_seconds = read.error().retry_after_seconds;
    return failure;
}

namespace {

// One request on a connection the caller holds: id, text, exchange, reply; buffers wiped.
Result<EngineResult, CommandError> request_on(EngineConnection& connection,
                                              const ipc_proto::EngineRequest& request) {
    const std::string id = take_request_id();
    auto text = write_request_text(id, request);
    if (!text) {
        return text.error();
    }
    auto reply = exchange_frame(connection, *text, limits::kEngineJsonReply);
    if (!reply) {
        return reply.error();
    }
    auto result = parse_engine_reply(reply->payload());
    if (!result) {
        return result.error();
    }
    // The view in result points into the reply's payload, so the frame must move into the
    // EngineResult along with it, its bytes staying where they are.
    return EngineResult(std::move(reply).value(), *result);
}

}  // namespace

Result<EngineResult, CommandError> call_engine(const EngineClientConfig& config,
                                               const ipc_proto::EngineRequest& request) {
    auto connection = connect_engine(config);
    if (!connection) {
        return connection.error();
    }
    return request_on(*connection, request);
}

Result<EngineResult, CommandError> call_engine(const EngineClientConfig& config,
                                               ipc_proto::EngineOp op) {
    return call_engine(config, ipc_proto::EngineRequest{op, ipc_proto::NoArgs{}});
}

Result<EngineResult, CommandError> send_file_close(EngineConnection& connection,
                                                   std::string_view session) {
    return request_on(connection,
                      {ipc_proto::EngineOp::file_close, ipc_proto::FileCloseArgs{session}});
}

Result<EngineResult, CommandError> send_file_close_reconnected(const EngineClientConfig& config,
                                                               std::string_view session) {
    auto connection = connect_engine(config);
    if (!connection) {
        return connection.error();
    }
    return send_file_close(*connection, session);
}

void drop_file_session(EngineFileSession& session) {
    if (session.open) {
        // Any error counts as a failed close, an error reply from the engine as well as a broken
        // exchange, and leads to the second attempt. The id is passed as a view, so it is cleared
        // only after both.
        auto closed = send_file_close(session.connection, session.session_id);
        if (!closed && session.client_config != nullptr) {
            (void)send_file_close_reconnected(*session.client_config, session.session_id);
        }
    }
    // Reached whatever the engine answered; a second drop of the same session then sends nothing.
    session.open = false;
    session.connection.socket.reset();
    session.session_id.clear();
}

}  // namespace velmir::agent::engine_client
