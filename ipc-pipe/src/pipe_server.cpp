#include "ipc-pipe/pipe_server.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string.h>  // explicit_bzero

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "ipc-pipe/engine_socket.hpp"
#include "ipc-proto/reply.hpp"
#include "platform/peer_process.hpp"

namespace velmir::ipc_pipe {
namespace {

// Room for clients that connected in the moment before the acceptor took them.
constexpr int kListenBacklog = 64;
constexpr int kReplySendBuffer = 4 * 1024 * 1024;
// A listening socket that is short of descriptors or memory waits this long before it tries
// again, instead of spinning.
constexpr int kAcceptRetryMilliseconds = 100;

Result<void, PipeServerError> remove_stale_socket(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? Result<void, PipeServerError>{} : PipeServerError::Other;
    }
    // Only a socket is ours to remove: anything else at that path belongs to someone else.
    if (!S_ISSOCK(status.st_mode) || ::unlink(path.c_str()) != 0) return PipeServerError::Other;
    return {};
}

Result<UniqueFd, PipeServerError> take_name(const std::string& socket_path) {
    const std::string lock_path = socket_lock_path(socket_path);
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        // A lock file that exists but is not ours to open (another account's engine, a link
        // planted there) claims the name as much as a held lock does.
        struct stat status {};
        return ::lstat(lock_path.c_str(), &status) == 0 ? PipeServerError::NameTaken
                                                        : PipeServerError::Other;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? PipeServerError::NameTaken : PipeServerError::Other;
    }
    return lock;
}

Result<UniqueFd, PipeServerError> listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return PipeServerError::Other;
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return PipeServerError::Other;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno == EADDRINUSE ? PipeServerError::NameTaken : PipeServerError::Other;
    }
    // Every connection inherits SO_PASSCRED, so that the kernel names the writer of every byte a
    // client sends, from its first one on (PipeIo::expect_sender).
    const int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        ::unlink(path.c_str());
        return PipeServerError::Other;
    }
    // Any local program may connect; who may talk is decided by the caller check.
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(listener.get(), kListenBacklog) != 0) {
        ::unlink(path.c_str());
        return PipeServerError::Other;
    }
    return listener;
}

void set_event(int event) noexcept {
    const std::uint64_t one = 1;
    // A full counter (never reached: it only ever takes ones) is as set as it gets.
    while (::write(event, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

PipeServerConfig engine_pipe_config(std::string_view engine_folder, platform::SignerPin signer) {
    const std::string folder(engine_folder);
    PipeServerConfig config;
#ifdef VELMIR_DEVELOPMENT_BUILD
    config.socket_path = folder + "/" + std::string(kDevelopmentEngineSocketName);
#else
    config.socket_path = std::string(kReleaseEngineSocketPath);
#endif
    config.allowed_callers = {{folder + "/velmir-host", false}, {folder + "/velmir-agent", true}};
#ifdef VELMIR_DEVELOPMENT_BUILD
    config.accounts.without_login_manager = true;
#endif
    config.signer = std::move(signer);
    return config;
}

std::string socket_lock_path(std::string_view socket_path) {
    return std::string(socket_path) + ".lock";
}

struct PipeServer::WaitingClients {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<AcceptedClient> clients;
    std::optional<AcceptEnd> ended;
};

PipeServer::PipeServer(PipeServerConfig config, UniqueFd lock, UniqueFd listener,
                       std::shared_ptr<UniqueFd> stop)
    : config_(std::move(config)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      stop_(std::move(stop)),
      signature_(std::make_unique<platform::CodeSignature>(config_.signer,
                                                           config_.remember_verified_programs)),
      waiting_(std::make_unique<WaitingClients>()) {}

PipeServer::PipeServer(PipeServer&&) noexcept = default;
PipeServer& PipeServer::operator=(PipeServer&&) noexcept = default;

PipeServer::~PipeServer() {
    // Moved-from servers hold nothing. The socket goes while the lock is still held, so no other
    // engine's fresh socket can be removed by mistake.
    if (listener_.valid()) ::unlink(config_.socket_path.c_str());
}

std::function<void()> PipeServer::stop_action() const {
    return [event = stop_] { set_event(event->get()); };
}

Result<AcceptedClient, AcceptEnd> PipeServer::accept_client() const {
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{listener_.get(), POLLIN, 0},
                                  pollfd{stop_->get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return AcceptEnd::Failed;
        }
        if (fds[1].revents != 0) return AcceptEnd::Stopped;
        if (fds[0].revents == 0) continue;
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (client.valid()) {
            const std::uint64_t accepted_at = platform::boottime_now_ns();
            // Room for a whole chunk-batch reply in the socket, so that it leaves in one send
            // instead of a few hundred kilobytes per wake of the client; the system may grant
            // less, which only costs speed.
            ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &kReplySendBuffer,
                         sizeof kReplySendBuffer);
            // Inherited from the listening socket; set again in case a kernel did not pass it on.
            const int on = 1;
            ::setsockopt(client.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
            auto peer = platform::PeerProcess::of_socket(client.get(), accepted_at);
            return AcceptedClient{std::move(client), accepted_at, std::move(peer)};
        }
        switch (errno) {
            case EAGAIN:  // another worker took it
            case EINTR:
            case ECONNABORTED:  // the client left before it was taken
                continue;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM: {
                // Short of descriptors or memory: a passing state, not a reason to stop serving.
                pollfd stop{stop_->get(), POLLIN, 0};
                if (::poll(&stop, 1, kAcceptRetryMilliseconds) > 0) return AcceptEnd::Stopped;
                continue;
            }
            default:
                return AcceptEnd::Failed;
        }
    }
}

void PipeServer::run_acceptor() const {
    for (;;) {
        auto client = accept_client();
        std::unique_lock lock(waiting_->mutex);
        if (!client.ok()) {
            waiting_->ended = client.error();
            std::deque<AcceptedClient> dropped;
            dropped.swap(waiting_->clients);
            lock.unlock();
            waiting_->changed.notify_all();
            return;  // the dropped clients close here
        }
        if (waiting_->clients.size() >= kMaxWaitingClients) {
            continue;  // closed at once: the client finds the engine busy
        }
        waiting_->clients.push_back(std::move(client).value());
        lock.unlock();
        waiting_->changed.notify_one();
    }
}

Result<AcceptedClient, AcceptEnd> PipeServer::next_client() const {
    std::unique_lock lock(waiting_->mutex);
    waiting_->changed.wait(lock, [this] { return !waiting_->clients.empty() || waiting_->ended; });
    if (waiting_->ended) return *waiting_->ended;
    AcceptedClient client = std::move(waiting_->clients.front());
    waiting_->clients.pop_front();
    return client;
}

Result<PipeServer, PipeServerError> create_pipe_server(PipeServerConfig config) {
    auto lock = take_name(config.socket_path);
    if (!lock.ok()) return lock.error();
    if (auto removed = remove_stale_socket(config.socket_path); !removed.ok()) {
        return removed.error();
    }
    auto listener = listen_at(config.socket_path);
    if (!listener.ok()) return listener.error();
    auto stop = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop->valid()) {
        ::unlink(config.socket_path.c_str());
        return PipeServerError::Other;
    }
    return PipeServer(std::move(config), std::move(*lock), std::move(*listener), std::move(stop));
}

void reply_error_and_drain(PipeIo& io, ipc_proto::ErrorCode code) {
    auto reply = ipc_proto::build_error_reply(std::nullopt, code,
                                              ipc_proto::error_code_message(code), std::nullopt);
    if (!reply || !io.write_all(reply->bytes()).ok()) return;
    std::array<std::uint8_t, 512> dropped{};
    const Deadline deadline = MonotonicClock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto got = io.read(dropped, deadline);
        if (!got.ok() || *got == 0) break;
    }
    explicit_bzero(dropped.data(), dropped.size());
    reply->release();
}

}  // namespace velmir::ipc_pipe
