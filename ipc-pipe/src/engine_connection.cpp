#include "ipc-pipe/engine_connection.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

Result<void, PipeClientError> set_send_timeout(int socket,
                                               std::chrono::milliseconds left) noexcept {
    // A zero time-out would mean "wait for ever".
    const auto wait = std::max(left, std::chrono::milliseconds(1));
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    return {};
}

// Connects a blocking socket: a full queue of new connections makes connect wait up to the send
// time-out, which here is the time left until the deadline.
Result<void, PipeClientError> connect_until(int socket, const sockaddr_un& address,
                                            Deadline deadline) noexcept {
    for (;;) {
        const auto now = MonotonicClock::now();
        if (now >= deadline) {
            return client_error(PipeClientErrorKind::Busy);
        }
        if (auto set = set_send_timeout(
                socket, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            !set) {
            return set.error();
        }
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return {};
        }
        switch (errno) {
            case EINTR:
            case EAGAIN:
                continue;  // the deadline decides
            case ENOENT:
            case ECONNREFUSED:
                return client_error(PipeClientErrorKind::NotFound);
            default:
                return client_error(PipeClientErrorKind::Os, errno);
        }
    }
}

}  // namespace

EngineClientConfig default_engine_client_config() {
    EngineClientConfig config;
    config.socket_path = engine_socket_path().value_or(std::string());
#if VELMIR_DEVELOPMENT_BUILD
    config.owner_uid = ::geteuid();
#endif
    return config;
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

CommandError command_error_from_pipe(const PipeClientError& error) {
    switch (error.kind) {
        case PipeClientErrorKind::TimedOut:
            return command_error_from_code("timeout");
        case PipeClientErrorKind::TooLarge:
            return command_error_from_code("too_large");
        default:
            return command_error_from_code("engine_unavailable");
    }
}

Result<EngineConnection, PipeClientError> open_engine_connection(const EngineClientConfig& config) {
    const Deadline deadline = MonotonicClock::now() + config.connect_timeout;
    std::optional<uid_t> owner = config.owner_uid;
    if (!owner) {
        owner = account_uid(config.owner_account);
        if (!owner) {
            return client_error(PipeClientErrorKind::AccountLookup);
        }
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (config.socket_path.empty()) {
        return client_error(PipeClientErrorKind::NotFound);
    }
    if (config.socket_path.size() >= sizeof address.sun_path) {
        return client_error(PipeClientErrorKind::Os, ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, config.socket_path.data(), config.socket_path.size());

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    if (auto connected = connect_until(socket.get(), address, deadline); !connected) {
        return connected.error();
    }

    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    if (peer.uid != *owner) {
        return client_error(PipeClientErrorKind::OwnerMismatch);
    }

    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return client_error(PipeClientErrorKind::Os, errno);
    }
    EngineConnection connection;
    connection.client_config = &config;
    connection.socket = std::move(socket);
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
    PipeIo io(connection.socket.get(), std::nullopt, connection.io_timeout, connection.io_timeout);
    std::array<std::uint8_t, ipc_proto::kFrameLengthSize> length{};
    ipc_proto::store_frame_length(length.data(), static_cast<std::uint32_t>(request.size()));
    for (auto part : {std::span<const std::uint8_t>(length), request}) {
        if (auto sent = io.write_all(part); !sent) {
            return client_error(classify_pipe_error(sent.error()), sent.error().os_error);
        }
    }
    auto reply = io.read_frame(max_reply);
    if (!reply) {
        const FrameReadError& failure = reply.error();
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
    return std::move(reply).value();
}

Result<EngineConnection, CommandError> connect_engine(const EngineClientConfig& config) {
    auto connection = open_engine_connection(config);
    if (!connection) {
        return command_error_from_code("engine_unavailable");
    }
    return std::move(connection).value();
}

Result<ipc_proto::Frame, CommandError> exchange_frame(EngineConnection& connection,
                                                      std::span<const std::uint8_t> request,
                                                      std::uint32_t max_reply) {
    const auto now = MonotonicClock::now();
    const bool idle =
        now >= connection.last_used && now - connection.last_used >= kIdleReconnectAfter;
    if (!connection.is_open() || idle) {
        if (connection.client_config == nullptr) {
            return command_error_from_code("engine_unavailable");
        }
        auto fresh = connect_engine(*connection.client_config);
        if (!fresh) {
            return fresh.error();
        }
        connection.socket = std::move(fresh->socket);
        connection.io_timeout = fresh->io_timeout;
    }
    if (request.empty()) {
        return command_error_from_code("engine_unavailable");
    }
    auto reply = send_and_receive(connection, request, max_reply);
    if (!reply) {
        connection.socket.reset();
        return command_error_from_pipe(reply.error());
    }
    connection.last_used = MonotonicClock::now();
    return std::move(reply).value();
}

}  // namespace velmir::ipc_pipe
