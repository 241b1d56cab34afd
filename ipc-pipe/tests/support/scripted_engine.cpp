#include "scripted_engine.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/frame.hpp"

namespace velmir::test {

EngineAction EngineAction::raw(std::vector<std::uint8_t> bytes) {
    EngineAction action;
    action.pieces.push_back({std::chrono::milliseconds(0), std::move(bytes)});
    return action;
}

EngineAction EngineAction::announce(std::uint32_t length, std::string_view payload) {
    std::vector<std::uint8_t> bytes(ipc_proto::kFrameLengthSize);
    ipc_proto::store_frame_length(bytes.data(), length);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return raw(std::move(bytes));
}

EngineAction EngineAction::reply(std::string_view payload) {
    return announce(static_cast<std::uint32_t>(payload.size()), payload);
}

EngineAction EngineAction::delayed(std::chrono::milliseconds delay) && {
    if (pieces.empty()) {
        pieces.emplace_back();
    }
    pieces.front().delay = delay;
    return std::move(*this);
}

EngineAction EngineAction::in_two(std::size_t split, std::chrono::milliseconds first,
                                  std::chrono::milliseconds second) && {
    std::vector<std::uint8_t> whole;
    for (auto& piece : pieces) {
        whole.insert(whole.end(), piece.bytes.begin(), piece.bytes.end());
    }
    pieces = {Piece{first, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(split)}},
              Piece{second, {whole.begin() + static_cast<std::ptrdiff_t>(split), whole.end()}}};
    return std::move(*this);
}

EngineAction EngineAction::then_hang_up() && {
    hang_up = true;
    return std::move(*this);
}

EngineAction EngineAction::after(std::function<void()> step) && {
    meanwhile = std::move(step);
    return std::move(*this);
}

EngineAction padded_ok_reply(std::uint32_t length) {
    const std::string_view head = R"({"ok":true,"result":"x"})";
    std::string payload(head);
    payload.resize(length, ' ');
    return EngineAction::reply(payload);
}

ScriptedEngine::ScriptedEngine(std::string socket_path)
    : socket_path_(std::move(socket_path)),
      listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path_.size() >= sizeof address.sun_path || !listener_.valid() || !stop_.valid()) {
        throw std::runtime_error("scripted engine: no socket");
    }
    std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
    ::unlink(socket_path_.c_str());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
        throw std::runtime_error("scripted engine: cannot listen on " + socket_path_);
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedEngine::~ScriptedEngine() {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ::unlink(socket_path_.c_str());
}

void ScriptedEngine::script(std::vector<EngineAction> actions) {
    std::lock_guard lock(mutex_);
    for (auto& action : actions) {
        script_.push_back(std::move(action));
    }
}

std::vector<std::string> ScriptedEngine::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedEngine::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ScriptedEngine::wait_for_actions(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return action_done_.wait_for(lock, limit, [&] { return actions_done_ >= count; });
}

EngineAction ScriptedEngine::next_action() {
    std::lock_guard lock(mutex_);
    if (script_.empty()) {
        return EngineAction::reply(R"({"v":1,"id":null,"ok":true,"result":null})");
    }
    EngineAction action = std::move(script_.front());
    script_.pop_front();
    return action;
}

bool ScriptedEngine::wait_for_stop(std::chrono::milliseconds delay) const {
    pollfd stop{stop_.get(), POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(delay.count())) > 0;
}

void ScriptedEngine::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        const int connection =
            ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        ++connections_;
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void ScriptedEngine::serve(int connection) {
    const UniqueFd owned(connection);
    using namespace std::chrono_literals;
    ipc_pipe::PipeIo io(connection, stop_.get(), 1h, 1h);
    for (;;) {
        auto frame = io.read_frame(16U << 20);
        if (!frame) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            const auto payload = frame->payload();
            requests_.emplace_back(payload.begin(), payload.end());
        }
        const EngineAction action = next_action();
        if (action.meanwhile) action.meanwhile();
        bool written = true;
        for (const auto& piece : action.pieces) {
            if (piece.delay.count() > 0 && wait_for_stop(piece.delay)) {
                return;
            }
            if (!piece.bytes.empty() && !io.write_all(piece.bytes)) {
                written = false;
                break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            ++actions_done_;
        }
        action_done_.notify_all();
        if (!written || action.hang_up) {
            return;
        }
    }
}

}  // namespace velmir::test
