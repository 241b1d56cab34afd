#include "api-client/tls_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "api-client/gateway_client.hpp"
#include "base/ossl_ptr.hpp"
#include "base/wait_ready.hpp"
#include "hybrid_provider.hpp"
#include "tls_connection_detail.hpp"

namespace velmir::api_client {

MonotonicClock system_monotonic_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::chrono::milliseconds> Deadline::remaining() const {
    const auto left = at_ - clock_();
    if (left <= SteadyTime::duration::zero()) {
        return std::nullopt;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

ApiResult<std::vector<SocketAddress>> resolve_gateway_host(std::string_view host,
                                                           std::uint16_t port) {
    const std::string name(host);
    std::vector<SocketAddress> addresses;
    in_addr ipv4{};
    if (inet_pton(AF_INET, name.c_str(), &ipv4) == 1) {
        SocketAddress address;
        auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr = ipv4;
        address.length = sizeof(sockaddr_in);
        addresses.push_back(address);
        return addresses;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0) return ApiErrorKind::Network;
    const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        SocketAddress address;
        if (entry->ai_family == AF_INET && entry->ai_addrlen == sizeof(sockaddr_in)) {
            std::memcpy(&address.storage, entry->ai_addr, sizeof(sockaddr_in));
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen == sizeof(sockaddr_in6)) {
            std::memcpy(&address.storage, entry->ai_addr, sizeof(sockaddr_in6));
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        } else {
            continue;
        }
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    if (addresses.empty()) return ApiErrorKind::Network;
    return addresses;
}

ApiResult<UniqueFd> connect_to_first(std::span<const SocketAddress> addresses,
                                     const Deadline& deadline, const ConnectAttempt& attempt) {
    ApiError last = ApiErrorKind::Network;
    for (const SocketAddress& address : addresses) {
        if (!deadline.remaining()) return ApiErrorKind::Timeout;
        auto connected = attempt(address, deadline);
        if (connected) return std::move(connected).value();
        last = connected.error();
    }
    return last;
}

namespace {

ApiErrorKind kind_of(int error) {
    return error == ETIMEDOUT ? ApiErrorKind::Timeout : ApiErrorKind::Network;
}

// Waits for the socket to be ready for `events` until the deadline, on the deadline's own clock:
// Timeout when it passes first, Network when the wait itself fails.
ApiResult<void> wait_for_socket(int fd, short events, const Deadline& deadline) {
    switch (wait_ready(fd, events, deadline.at(), deadline.clock())) {
        case WaitOutcome::Ready:
            return {};
        case WaitOutcome::TimedOut:
            return ApiErrorKind::Timeout;
        case WaitOutcome::Failed:
            break;
    }
    return ApiErrorKind::Network;
}

// Waits for the non-blocking connect to finish.
ApiResult<void> await_connect(int fd, const Deadline& deadline) {
    if (auto ready = wait_for_socket(fd, POLLOUT, deadline); !ready) {
        return ready;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return ApiErrorKind::Network;
    }
    return error == 0 ? ApiResult<void>{} : ApiResult<void>{kind_of(error)};
}

}  // namespace

ApiResult<UniqueFd> connect_before_deadline(const sockaddr* address, socklen_t length,
                                            const Deadline& deadline) {
    if (!deadline.remaining()) {
        return ApiErrorKind::Timeout;
    }
    UniqueFd socket_fd{socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!socket_fd.valid()) {
        return ApiErrorKind::Network;
    }
    if (connect(socket_fd.get(), address, length) != 0) {
        if (errno != EINPROGRESS) {
            return kind_of(errno);
        }
        if (auto done = await_connect(socket_fd.get(), deadline); !done) {
            return done.error();
        }
    }
    // From here on every wait is bounded by the socket's own time-outs.
    const int flags = fcntl(socket_fd.get(), F_GETFL);
    if (flags < 0 || fcntl(socket_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return ApiErrorKind::Network;
    }
    return socket_fd;
}

}  // namespace velmir::api_client

namespace velmir::api_client::detail {

namespace {

bool is_label_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

ServerNameForm server_name_form(std::string_view host) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, std::string{host}.c_str(), &ipv4) == 1) {
        return ServerNameForm::IpAddress;
    }
    if (host.empty() || host.size() > 253) {
        return ServerNameForm::Unusable;
    }
    std::string_view last;
    std::string_view rest = host;
    for (;;) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), is_label_byte)) {
            return ServerNameForm::Unusable;
        }
        last = label;
        if (dot == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dot + 1);
    }
    const bool numeric =
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    return numeric ? ServerNameForm::Unusable : ServerNameForm::DnsName;
}

namespace {

DeadlineTransport& transport_of(BIO* bio) {
    return *static_cast<DeadlineTransport*>(BIO_get_data(bio));
}

// Waits until the socket is ready for `events` (or has an error or hang-up for the receive or send
// to report), at most for the time left; false (with the failure recorded) when the deadline
// passes first. poll's timer is exact to a few milliseconds, where a socket time-out
// (SO_RCVTIMEO) rides the kernel's timer wheel and ends waits of seconds up to a quarter second
// late.
bool wait_until_ready(DeadlineTransport& transport, short events) {
    auto ready = wait_for_socket(transport.fd, events, transport.deadline);
    if (!ready) {
        transport.failure = ready.error().kind;
    }
    return ready.ok();
}

int bio_read(BIO* bio, char* out, int length) {
    BIO_clear_retry_flags(bio);
    DeadlineTransport& transport = transport_of(bio);
    for (;;) {
        if (transport.failure || !wait_until_ready(transport, POLLIN)) {
            return -1;
        }
        const ssize_t n = recv(transport.fd, out, static_cast<std::size_t>(length), MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0 || errno == ESHUTDOWN) {
            transport.ended = true;
            return 0;
        }
        // Interrupted, or ready after all for nobody: wait again for the time now left.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            transport.failure = ApiErrorKind::Network;
            return -1;
        }
    }
}

int bio_write(BIO* bio, const char* in, int length) {
    BIO_clear_retry_flags(bio);
    DeadlineTransport& transport = transport_of(bio);
    for (;;) {
        if (transport.failure || !wait_until_ready(transport, POLLOUT)) {
            return -1;
        }
        const ssize_t n =
            send(transport.fd, in, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            transport.failure = ApiErrorKind::Network;
            return -1;
        }
    }
}

long bio_ctrl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return transport_of(bio).ended ? 1 : 0;
        default:
            return 0;
    }
}

BIO_METHOD* method() {
    static BIO_METHOD* const m = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "deadline socket");
        if (made != nullptr) {
            BIO_meth_set_read(made, bio_read);
            BIO_meth_set_write(made, bio_write);
            BIO_meth_set_ctrl(made, bio_ctrl);
        }
        return made;
    }();
    return m;
}

}  // namespace

BIO* new_deadline_bio(DeadlineTransport& transport) {
    BIO* bio = method() == nullptr ? nullptr : BIO_new(method());
    if (bio != nullptr) {
        BIO_set_data(bio, &transport);
        BIO_set_init(bio, 1);
    }
    return bio;
}

namespace {

// libssl's identifier of the configuration's group.
long group_identifier(TlsKeyExchange key_exchange) {
    // libssl names a group it has no built-in identifier for by its code point.
    return key_exchange == TlsKeyExchange::SecP256r1MLKEM768
               ? static_cast<long>(TLSEXT_nid_unknown | kHybridGroupId)
               : NID_X9_62_prime256v1;
}

}  // namespace

ApiResult<void> check_handshake_facts(const HandshakeFacts& facts, TlsKeyExchange key_exchange) {
    if (facts.alpn != std::optional<std::string_view>{"http/1.1"}) {
        return ApiErrorKind::Tls;
    }
    if (facts.group == NID_undef || facts.version != TLS1_3_VERSION ||
        facts.group != group_identifier(key_exchange)) {
        return ApiErrorKind::TlsPolicy;
    }
    return {};
}

}  // namespace velmir::api_client::detail

namespace velmir::api_client {

struct TlsConnection::State {
    State(UniqueFd socket, Deadline deadline)
        : socket_fd(std::move(socket)),
          transport{socket_fd.get(), std::move(deadline), {}, false} {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    UniqueFd socket_fd;
    detail::DeadlineTransport transport;
    OsslPtr<SSL> ssl;
};

namespace {

// The one place where a TLS or socket failure becomes a kind; the library's own error queue
// is dropped here so nothing of its text travels further.
ApiErrorKind classify(SSL* ssl, int ssl_error, const detail::DeadlineTransport& transport) {
    ApiErrorKind kind = ApiErrorKind::Tls;
    if (transport.failure) {
        kind = *transport.failure;
    } else if (ssl_error == SSL_ERROR_SSL &&
               SSL_get_verify_result(ssl) == X509_V_ERR_APPLICATION_VERIFICATION) {
        kind = ApiErrorKind::PinMismatch;
    } else if (transport.ended || ssl_error == SSL_ERROR_SYSCALL) {
        kind = ApiErrorKind::Network;
    }
    ERR_clear_error();
    return kind;
}

ApiResult<void> check_finished_handshake(SSL* ssl, TlsKeyExchange key_exchange) {
    const unsigned char* alpn = nullptr;
    unsigned int alpn_length = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
    detail::HandshakeFacts facts{std::nullopt, SSL_version(ssl), SSL_get_negotiated_group(ssl)};
    if (alpn != nullptr) {
        facts.alpn = std::string_view(reinterpret_cast<const char*>(alpn), alpn_length);
    }
    return detail::check_handshake_facts(facts, key_exchange);
}

}  // namespace

TlsConnection::TlsConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
TlsConnection::~TlsConnection() = default;

ApiResult<TlsConnection> TlsConnection::establish(const TlsConfiguration& configuration,
                                                  std::string_view host, UniqueFd socket,
                                                  Deadline deadline) {
    const auto form = detail::server_name_form(host);
    if (form == detail::ServerNameForm::Unusable) {
        return ApiErrorKind::InvalidAddress;
    }
    auto state = std::make_unique<State>(std::move(socket), std::move(deadline));
    state->ssl.reset(SSL_new(configuration.native()));
    BIO* bio = state->ssl == nullptr ? nullptr : detail::new_deadline_bio(state->transport);
    if (bio == nullptr) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    SSL_set_bio(state->ssl.get(), bio, bio);
    // Server names are only sent for DNS names; an address is never put in SNI.
    std::string name{host};
    if (form == detail::ServerNameForm::DnsName &&
        SSL_ctrl(state->ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 name.data()) != 1) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    const int result = SSL_connect(state->ssl.get());
    if (result != 1) {
        return classify(state->ssl.get(), SSL_get_error(state->ssl.get(), result),
                        state->transport);
    }
    if (auto checked = check_finished_handshake(state->ssl.get(), configuration.key_exchange());
        !checked) {
        return checked.error();
    }
    return TlsConnection{std::move(state)};
}

ApiResult<void> TlsConnection::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        const int result = SSL_write_ex(state_->ssl.get(), bytes.data(), bytes.size(), &written);
        if (result != 1) {
            return classify(state_->ssl.get(), SSL_get_error(state_->ssl.get(), result),
                            state_->transport);
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

ApiResult<StreamRead> TlsConnection::read_into(std::vector<std::uint8_t>& buffer) {
    const std::size_t before = buffer.size();
    buffer.resize(before + kMaxPlaintextPerRead);
    std::size_t got = 0;
    const int result =
        SSL_read_ex(state_->ssl.get(), buffer.data() + before, kMaxPlaintextPerRead, &got);
    buffer.resize(before + (result == 1 ? got : 0));
    if (result == 1) {
        return StreamRead::Appended;
    }
    const int error = SSL_get_error(state_->ssl.get(), result);
    if (error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return StreamRead::Ended;
    }
    return classify(state_->ssl.get(), error, state_->transport);
}

}  // namespace velmir::api_client
