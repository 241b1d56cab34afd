#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>

#include "ipc-pipe/local_socket.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "limits.hpp"

namespace velmir::agent {
namespace {

constexpr std::chrono::milliseconds kHandOverTimeout{5000};
constexpr std::uint8_t kAcknowledged = 0x06;

bool peer_is_this_user(int socket) {
    return ipc_pipe::peer_uid(socket) == getuid();
}

// I/O on a hand-over connection: every wait ends at the deadline or when `cancel` is set.
ipc_pipe::PipeIo hand_over_io(int socket, std::optional<int> cancel, ipc_pipe::Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - ipc_pipe::MonotonicClock::now());
    return ipc_pipe::PipeIo(socket, cancel, left, left);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string working_folder() {
    std::string folder(4096, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE || folder.size() > (1u << 20)) return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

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
    UniqueFd lock(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return true;
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another instance holds the lock. Without its socket (it may still be starting) this
        // launch goes on as an ordinary instance.
        return !hand_over();
    }
    lock_ = std::move(lock);
    if (listen()) listener_ = std::thread([this, app] { serve(app); });
    return true;
}

bool SingleInstanceLock::hand_over() {
    const auto deadline = ipc_pipe::MonotonicClock::now() + kHandOverTimeout;
    auto socket = ipc_pipe::connect_local_socket(socket_path_.native(), deadline);
    if (!socket || !peer_is_this_user(socket->get())) return false;
    ipc_pipe::PipeIo io = hand_over_io(socket->get(), std::nullopt, deadline);
    const std::string payload = encode_hand_over(working_folder(), arguments_);
    if (!io.write_all(bytes_of(payload)) || ::shutdown(socket->get(), SHUT_WR) != 0) return false;
    std::uint8_t answer = 0;
    const auto got = io.read(std::span(&answer, 1), deadline);
    return got && *got == 1 && answer == kAcknowledged;
}

bool SingleInstanceLock::listen() {
    const auto address = ipc_pipe::local_address(socket_path_.native());
    if (!address) return false;
    // A socket file left by an instance that ended without cleaning up; the lock says none runs.
    ::unlink(socket_path_.c_str());
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener.valid() || !wake.valid() ||
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
        return false;
    }
    listener_socket_ = std::move(listener);
    wake_ = std::move(wake);
    return true;
}

// Takes one hand-over at a time: a launch that does not finish its message within the time limit
// is dropped, and a caller of another user is refused before anything is read.
void SingleInstanceLock::serve(const shell_fw::AppHandle& app) {
    for (;;) {
        pollfd entries[2] = {{listener_socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents != 0) return;
        const UniqueFd client(
            accept4(listener_socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid() || !peer_is_this_user(client.get())) continue;
        const auto deadline = ipc_pipe::MonotonicClock::now() + kHandOverTimeout;
        ipc_pipe::PipeIo io = hand_over_io(client.get(), wake_.get(), deadline);
        std::string payload;
        bool complete = false;
        std::array<std::uint8_t, 4096> buffer{};
        while (payload.size() <= limits::kHandOverBytes) {
            const auto got = io.read(buffer, deadline);
            if (!got) break;
            if (*got == 0) {
                complete = true;
                break;
            }
            payload.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        auto decoded = complete && payload.size() <= limits::kHandOverBytes
                           ? decode_hand_over(payload)
                           : std::nullopt;
        if (decoded) {
            static_cast<void>(io.write_all(std::span(&kAcknowledged, 1)));
            app.run_on_main([app, handler = on_second_, decoded = std::move(*decoded)] {
                if (handler) handler(app, decoded.second, decoded.first);
            });
        }
    }
}

void SingleInstanceLock::stop() noexcept {
    if (wake_.valid()) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(wake_.get(), &one, sizeof one));
    }
    if (listener_.joinable()) listener_.join();
    if (listener_socket_.valid()) {
        listener_socket_.reset();
        ::unlink(socket_path_.c_str());
    }
    wake_.reset();
    lock_.reset();
}

}  // namespace velmir::agent
