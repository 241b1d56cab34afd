#include "engine_client/engine_calls.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "engine_client/ids.hpp"
#include "engine_client/request_text.hpp"
#include "json-read/json_read.hpp"
#include "limits.hpp"

namespace velmir::agent::engine_client {
namespace {

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace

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

Result<nlohmann::json, CommandError> parse_engine_reply(std::span<const std::uint8_t> payload) {
    // The JSON reader would skip a byte-order mark, which does not belong in a reply (it refuses a
    // zero byte itself).
    constexpr std::array<std::uint8_t, 3> byte_order_mark{0xEF, 0xBB, 0xBF};
    const bool marked = payload.size() >= byte_order_mark.size() &&
                        std::equal(byte_order_mark.begin(), byte_order_mark.end(), payload.begin());
    if (marked) {
        return command_error(ipc_proto::ErrorCode::engine_unavailable);
    }
    auto read = json_read::read_json(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!read) {
        return command_error(ipc_proto::ErrorCode::engine_unavailable);
    }
    nlohmann::json& reply = *read;
    if (!reply.is_object() || reply.empty()) {
        return command_error(ipc_proto::ErrorCode::internal);
    }
    if (const auto ok = reply.find("ok");
        ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto result = reply.find("result");
        // Moved, not copied: a deep reply costs no recursion here.
        return result == reply.end() ? nlohmann::json(nullptr) : std::move(*result);
    }
    const auto error = reply.find("error");
    const bool has_error = error != reply.end() && error->is_object();
    CommandErrorCode code = ipc_proto::ErrorCode::internal;
    if (has_error) {
        if (const auto found = error->find("code"); found != error->end() && found->is_string()) {
            code = command_error_code_from_text(found->get_ref<const std::string&>())
                       .value_or(ipc_proto::ErrorCode::internal);
        }
    }
    CommandError failure = command_error(code);
    if (has_error) {
        if (const auto retry = error->find("retry_after_seconds"); retry != error->end()) {
            failure.retry_after_seconds = non_negative_integer(*retry);
        }
    }
    return failure;
}

Result<std::uint64_t, CommandError> reply_u64(const nlohmann::json& value, std::string_view key) {
    if (value.is_object()) {
        if (const auto member = value.find(key); member != value.end()) {
            if (auto number = non_negative_integer(*member)) {
                return *number;
            }
        }
    }
    return command_error(ipc_proto::ErrorCode::internal);
}

namespace {

// One request on a connection the caller holds: id, text, exchange, reply; buffers wiped.
Result<nlohmann::json, CommandError> request_on(EngineConnection& connection,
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
    return parse_engine_reply(reply->payload());
}

}  // namespace

Result<nlohmann::json, CommandError> call_engine(const EngineClientConfig& config,
                                                 const ipc_proto::EngineRequest& request) {
    auto connection = connect_engine(config);
    if (!connection) {
        return connection.error();
    }
    return request_on(*connection, request);
}

Result<nlohmann::json, CommandError> call_engine(const EngineClientConfig& config,
                                                 ipc_proto::EngineOp op) {
    return call_engine(config, ipc_proto::EngineRequest{op, ipc_proto::NoArgs{}});
}

Result<nlohmann::json, CommandError> send_file_close(EngineConnection& connection,
                                                     std::string_view session) {
    return request_on(connection,
                      {ipc_proto::EngineOp::file_close, ipc_proto::FileCloseArgs{session}});
}

Result<nlohmann::json, CommandError> send_file_close_reconnected(const EngineClientConfig& config,
                                                                 std::string_view session) {
    auto connection = connect_engine(config);
    if (!connection) {
        return connection.error();
    }
    return send_file_close(*connection, session);
}

void drop_file_session(EngineFileSession& session) {
    if (session.open) {
        auto closed = send_file_close(session.connection, session.session_id);
        if (!closed && session.client_config != nullptr) {
            (void)send_file_close_reconnected(*session.client_config, session.session_id);
        }
    }
    session.open = false;
    session.connection.socket.reset();
    session.session_id.clear();
}

}  // namespace velmir::agent::engine_client
