#include "account/callback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "account/callback_page.hpp"
#include "account/callback_request.hpp"
#include "base/utf8.hpp"
#include "base/wait_ready.hpp"
#include "base/whole_io.hpp"
#include "platform/loopback_peer.hpp"

namespace velmir::agent::account {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;

using platform::MonotonicTime;
using std::chrono::milliseconds;

constexpr int kBacklog = 16;
constexpr std::size_t kReceiveChunk = 1'024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

int poll_milliseconds(milliseconds span) {
    return static_cast<int>(std::clamp<milliseconds::rep>(span.count(), 0, 60'000));
}

bool is_loopback_peer(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

bool set_time_limit(int fd, int option, milliseconds span) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(span.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// The request head (and whatever came with it) once the empty line is in; none when the peer
// closes, fails, stays silent for a receive's time, runs past the connection's bound, sends
// more than the cap without an empty line, or sends text that is not UTF-8.
std::optional<SecureString> read_callback_request(int fd, const platform::MonotonicClock& clock,
                                                  MonotonicTime bound, milliseconds receive) {
    if (!set_time_limit(fd, SO_RCVTIMEO, receive) || !set_time_limit(fd, SO_SNDTIMEO, receive)) {
        return std::nullopt;
    }
    SecureString text;
    std::array<char, kReceiveChunk> chunk;
    const SteadyNow now = [&clock] { return clock.now(); };
    for (;;) {
        if (wait_ready(fd, POLLIN, std::min(bound, clock.now() + receive), now) !=
            WaitOutcome::Ready) {
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got <= 0) return std::nullopt;
        text.append(chunk.data(), static_cast<std::size_t>(got));
        secure_wipe(chunk.data(), chunk.size());
        if (text.find(kHeadEnd) != SecureString::npos) {
            if (!is_valid_utf8(text)) return std::nullopt;
            return text;
        }
        if (text.size() > kMaxCallbackRequestBytes) return std::nullopt;
    }
}

// Sends the whole response; a failure only means the browser gets less.
void write_callback_page(int fd, CallbackStatus status, CallbackPage page) {
    static_cast<void>(send_all(fd, callback_response(status, page)));
}

}  // namespace

Result<CallbackListener, engine_client::CommandError> CallbackListener::open() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return command_error(ipc_proto::ErrorCode::internal);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), kBacklog) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return command_error(ipc_proto::ErrorCode::internal);
    }
    return CallbackListener(std::move(socket), ntohs(address.sin_port));
}

Result<DashboardSignIn, engine_client::CommandError> CallbackListener::wait(
    std::string_view state, const std::atomic<bool>& cancel, const OneTimeTokenExchange& exchange,
    const platform::MonotonicClock& clock, const CallbackTiming& timing) {
    const MonotonicTime deadline = clock.now() + timing.attempt;
    std::size_t counted = 0;
    for (;;) {
        if (cancel.load()) return command_error(AgentErrorCode::cancelled);
        if (clock.now() >= deadline) return command_error(AgentErrorCode::social_timeout);
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        UniqueFd connection(::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer),
                                      &peer_length, SOCK_CLOEXEC));
        if (!connection.valid()) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                // Nothing waiting: look again when a peer knocks, or after one poll interval.
                pollfd entry{socket_.get(), POLLIN, 0};
                static_cast<void>(::poll(&entry, 1, poll_milliseconds(timing.poll)));
            } else {
                std::this_thread::sleep_for(timing.poll);
            }
            continue;
        }
        // Any account's programs may knock on a loopback port; only the person's own are
        // served. Others are closed at once, unread and without a page, and count toward
        // nothing, so they can neither end, hold up nor answer the attempt; a peer whose account
        // cannot be told is one of them.
        if (!is_loopback_peer(peer) ||
            platform::loopback_peer_uid(connection.get()) != std::optional(::geteuid())) {
            continue;
        }
        if (++counted > kMaxCallbackConnections)
            return command_error(AgentErrorCode::social_failed);
        const MonotonicTime bound = std::min(deadline, clock.now() + timing.connection);
        const auto request = read_callback_request(connection.get(), clock, bound, timing.receive);
        if (!request) {
            write_callback_page(connection.get(), CallbackStatus::BadRequest,
                                CallbackPage::NothingHere);
            continue;
        }
        const CallbackOutcome outcome = parse_callback_request(*request, state);
        switch (outcome.kind) {
            case CallbackKind::NotFound:
                write_callback_page(connection.get(), CallbackStatus::NotFound,
                                    CallbackPage::NothingHere);
                continue;
            case CallbackKind::WrongBrowser:
                write_callback_page(connection.get(), CallbackStatus::Ok,
                                    CallbackPage::WrongBrowser);
                continue;
            case CallbackKind::Denied:
            case CallbackKind::Failed:
                write_callback_page(connection.get(), CallbackStatus::Ok, CallbackPage::Failure);
                return command_error(outcome.kind == CallbackKind::Denied
                                         ? AgentErrorCode::social_denied
                                         : AgentErrorCode::social_failed);
            case CallbackKind::Code:
                break;
        }
        // The browser's request waits for the exchange, so its page tells the outcome.
        auto signed_in = exchange(outcome.code);
        write_callback_page(connection.get(), CallbackStatus::Ok,
                            signed_in ? CallbackPage::Success : CallbackPage::Failure);
        return signed_in;
    }
}

}  // namespace velmir::agent::account
