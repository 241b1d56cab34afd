#include "ipc-pipe/engine_connection.hpp"

#include <errno.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/program_location.hpp"

namespace velmir::ipc_pipe {
namespace {

PipeClientError client_error(PipeClientErrorKind kind, int os_error = 0) noexcept {
    return PipeClientError{kind, os_error};
}

std::optional<uid_t> account_uid(const std::string& account) {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error =
            ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return found->pw_uid;
    }
}

}  // namespace

EngineClientConfig default_engine_client_config() {
    EngineClientConfig config;
#if VELMIR_DEVELOPMENT_BUILD
    if (auto folder = platform::own_program_folder()) {
        if (folder->back() != '/') {
            folder->push_back('/');
        }
        config.socket_path = *folder + std::string(kDevelopmentEngineSocketName);
    }
    config.owner_uid = ::geteuid();
#else
    config.socket_path = std::string(kReleaseEngineSocketPath);
#endif
    return config;
}

std::optional<uid_t> engine_owner_uid(const EngineClientConfig& config) {
    if (config.owner_uid) return config.owner_uid;
    return account_uid(config.owner_account);
}

PipeClientErrorKind classify_pipe_error(const PipeIoError& error) noexcept {
    switch (error.kind) {
        case PipeIoErrorKind::TimedOut:
            return PipeClientErrorKind::TimedOut;
        case PipeIoErrorKind::Os:
            if (error.os_error == ETIMEDOUT) {
                return PipeClientErrorKind::TimedOut;
            }
            if (error.os_error == EPIPE || error.os_error == ECONNRESET) {
                return PipeClientErrorKind::Closed;
            }
            return PipeClientErrorKind::Os;
        case PipeIoErrorKind::BrokenPipe:
        case PipeIoErrorKind::WriteZero:
        case PipeIoErrorKind::ConnectionAborted:
        case PipeIoErrorKind::ForeignSender:  // only the engine asks who wrote
            break;
    }
    return PipeClientErrorKind::Closed;
}

PipeClientError client_error_of(const FrameReadError& failure) noexcept {
    switch (failure.kind) {
        case FrameReadErrorKind::Closed:
            return client_error(PipeClientErrorKind::Closed);
        case FrameReadErrorKind::TooLarge:
            return client_error(PipeClientErrorKind::TooLarge);
        case FrameReadErrorKind::Io:
            break;
    }
    return client_error(classify_pipe_error(failure.io), failure.io.os_error);
}

ipc_proto::ErrorCode error_code_of(const PipeClientError& error) noexcept {
    switch (error.kind) {
        case PipeClientErrorKind::TimedOut:
            return ipc_proto::ErrorCode::timeout;
        case PipeClientErrorKind::TooLarge:
            return ipc_proto::ErrorCode::too_large;
        default:
            return ipc_proto::ErrorCode::engine_unavailable;
    }
}

Result<EngineConnection, PipeClientError> open_engine_connection(const EngineClientConfig& config) {
    const Deadline deadline = MonotonicClock::now() + config.connect_timeout;
    const std::optional<uid_t> owner = engine_owner_uid(config);
    if (!owner) {
        return client_error(PipeClientErrorKind::AccountLookup);
    }

    auto socket = connect_local_socket(config.socket_path, deadline);
    if (!socket) {
        return socket.error();
    }
    const std::optional<uid_t> server = peer_uid(socket->get());
    if (!server) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    if (*server != *owner) {
        return client_error(PipeClientErrorKind::OwnerMismatch);
    }
    EngineConnection connection;
    connection.client_config = &config;
    connection.socket = std::move(socket).value();
    connection.io_timeout = config.io_timeout;
    connection.last_used = MonotonicClock::now();
    return connection;
}

Result<ipc_proto::Frame, PipeClientError> send_and_receive(EngineConnection& connection,
                                                           std::span<const std::uint8_t> request,
                                                           std::uint32_t max_reply) {
    if (request.empty() || request.size() > UINT32_MAX) {
        return client_error(PipeClientErrorKind::Closed);
    }
    PipeIo io(connection.socket.get(), connection.cancel_event, connection.io_timeout,
              connection.io_timeout);
    std::array<std::uint8_t, ipc_proto::kFrameLengthSize> length{};
    ipc_proto::store_frame_length(length.data(), static_cast<std::uint32_t>(request.size()));
    for (auto part : {std::span<const std::uint8_t>(length), request}) {
        if (auto sent = io.write_all(part); !sent) {
            return client_error(classify_pipe_error(sent.error()), sent.error().os_error);
        }
    }
    auto reply = io.read_frame(max_reply);
    if (!reply) return client_error_of(reply.error());
    return std::move(reply).value();
}

}  // namespace velmir::ipc_pipe
