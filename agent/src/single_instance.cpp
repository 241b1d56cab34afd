#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace velmir::agent {
namespace {

constexpr int kHandOverTimeoutMs = 5000;
constexpr char kAcknowledged = '\x06';

bool make_address(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// Waits for `events` on `fd` until the deadline; false on time-out or failure.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string working_folder() {
    std::string folder(4096, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE || folder.size() > (1u << 20)) return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

}  // namespace

std::string encode_hand_over(const std::string& folder, const std::vector<std::string>& arguments) {
    std::string payload = folder;
    for (const std::string& argument : arguments) {
        payload.push_back('\0');
        payload += argument;
    }
    return payload;
}

std::optional<std::pair<std::string, std::vector<std::string>>> decode_hand_over(
    std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t nul = payload.find('\0');
        pieces.emplace_back(payload.substr(0, nul));
        if (nul == std::string_view::npos) break;
        payload.remove_prefix(nul + 1);
    }
    std::string folder = std::move(pieces.front());
    pieces.erase(pieces.begin());
    return std::make_pair(std::move(folder), std::move(pieces));
}

std::optional<std::filesystem::path> user_runtime_folder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return std::nullopt;
    struct stat info {};
    if (stat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

SingleInstanceLock::SingleInstanceLock(std::optional<std::filesystem::path> folder,
                                       std::string identifier, std::vector<std::string> arguments,
                                       SecondInstanceHandler on_second)
    : folder_(std::move(folder)),
      arguments_(std::move(arguments)),
      on_second_(std::move(on_second)) {
    if (folder_) {
        lock_path_ = *folder_ / (identifier + "-sim.lock");
        socket_path_ = *folder_ / (identifier + "-siw.sock");
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    stop();
}

bool SingleInstanceLock::start(const shell_fw::AppHandle& app) {
    if (!folder_) return true;
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return true;
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        // Another instance holds the lock. Without its socket (it may still be starting) this
        // launch goes on as an ordinary instance.
        return !hand_over();
    }
    if (listen()) listener_ = std::thread([this, app] { serve(app); });
    return true;
}

bool SingleInstanceLock::hand_over() {
    sockaddr_un address{};
    if (!make_address(socket_path_, address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverTimeoutMs);
    bool delivered = false;
    int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (connected != 0 && errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        connected =
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
    }
    if (connected == 0 && peer_is_this_user(fd) &&
        write_all(fd, encode_hand_over(working_folder(), arguments_), deadline) &&
        shutdown(fd, SHUT_WR) == 0 && wait_for(fd, POLLIN, deadline)) {
        char answer = 0;
        delivered = recv(fd, &answer, 1, 0) == 1 && answer == kAcknowledged;
    }
    ::close(fd);
    return delivered;
}

bool SingleInstanceLock::listen() {
    sockaddr_un address{};
    if (!make_address(socket_path_, address)) return false;
    // A socket file left by an instance that ended without cleaning up; the lock says none runs.
    ::unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listen_fd_ < 0 || wake_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listen_fd_, 8) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (wake_fd_ >= 0) ::close(wake_fd_);
        listen_fd_ = wake_fd_ = -1;
        return false;
    }
    return true;
}

// Takes one hand-over at a time: a launch that does not finish its message within the time limit
// is dropped, and a caller of another user is refused before anything is read.
void SingleInstanceLock::serve(const shell_fw::AppHandle& app) {
    for (;;) {
        pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents != 0) return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        if (!peer_is_this_user(fd)) {
            ::close(fd);
            continue;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverTimeoutMs);
        std::string payload;
        bool complete = false;
        char buffer[4096];
        while (payload.size() <= kMaxHandOver && wait_for(fd, POLLIN, deadline)) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                complete = got == 0;
                break;
            }
            payload.append(buffer, static_cast<std::size_t>(got));
        }
        auto decoded =
            complete && payload.size() <= kMaxHandOver ? decode_hand_over(payload) : std::nullopt;
        if (decoded) {
            write_all(fd, std::string_view(&kAcknowledged, 1), deadline);
            app.run_on_main([app, handler = on_second_, decoded = std::move(*decoded)] {
                if (handler) handler(app, decoded.second, decoded.first);
            });
        }
        ::close(fd);
    }
}

void SingleInstanceLock::stop() noexcept {
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(wake_fd_, &one, sizeof one));
    }
    if (listener_.joinable()) listener_.join();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    listen_fd_ = wake_fd_ = lock_fd_ = -1;
}

}  // namespace velmir::agent
