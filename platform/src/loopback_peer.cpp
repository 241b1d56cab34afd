#include "platform/loopback_peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/unique_fd.hpp"

namespace velmir::platform {
namespace {

// One end of the connection as the socket table writes it: addresses and ports in network
// order, an IPv4 address in the first of four words.
struct Endpoint {
    __be32 address[4] = {};
    __be16 port = 0;
};

struct Connection {
    int family = AF_UNSPEC;
    Endpoint local;
    Endpoint peer;
};

// A loopback address in the family it was given in: 127.0.0.0/8, or ::1.
std::optional<Endpoint> loopback_endpoint(const sockaddr_storage& address, int family) {
    Endpoint end;
    if (address.ss_family != family) return std::nullopt;
    if (family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if ((ntohl(v4.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
        end.address[0] = v4.sin_addr.s_addr;
        end.port = v4.sin_port;
        return end;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return std::nullopt;
    std::memcpy(end.address, &v6.sin6_addr, sizeof end.address);
    end.port = v6.sin6_port;
    return end;
}

std::optional<Connection> loopback_connection(int fd) {
    int type = 0;
    int protocol = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
        return std::nullopt;
    }
    size = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 ||
        protocol != IPPROTO_TCP) {
        return std::nullopt;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return std::nullopt;
    }
    const int family = local.ss_family;
    if (family != AF_INET && family != AF_INET6) return std::nullopt;
    auto local_end = loopback_endpoint(local, family);
    auto peer_end = loopback_endpoint(peer, family);
    if (!local_end || !peer_end) return std::nullopt;
    return Connection{family, *local_end, *peer_end};
}

bool same(const Endpoint& end, const __be32 (&address)[4], __be16 port) {
    return end.port == port && std::memcmp(end.address, address, sizeof end.address) == 0;
}

// The kernel's socket table, asked over netlink.
UniqueFd open_socket_table() {
    UniqueFd table(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!table.valid()) return table;
    // The table answers while the question is sent; the limit only guards against a kernel that
    // does not.
    const timeval limit{1, 0};
    if (::setsockopt(table.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        return UniqueFd();
    }
    return table;
}

constexpr std::uint32_t kSequence = 1;

// One exact lookup, not a listing: the socket whose own end is the peer's and whose far end is
// ours. Any state, since a peer may already have shut its sending side. Whether it was sent whole.
bool ask_for_peer(const UniqueFd& table, const Connection& connection) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } question{};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.header.nlmsg_seq = kSequence;
    question.body.sdiag_family = static_cast<std::uint8_t>(connection.family & 0xFF);
    question.body.sdiag_protocol = IPPROTO_TCP;
    question.body.idiag_states = ~0U;
    question.body.id.idiag_sport = connection.peer.port;
    question.body.id.idiag_dport = connection.local.port;
    std::memcpy(question.body.id.idiag_src, connection.peer.address,
                sizeof question.body.id.idiag_src);
    std::memcpy(question.body.id.idiag_dst, connection.local.address,
                sizeof question.body.id.idiag_dst);
    question.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    question.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(table.get(), &question, sizeof question, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof question);
}

// One answer, from the kernel itself: the socket's record, or none when the answer is an error
// (there is no such socket) or not an answer to the question.
std::optional<inet_diag_msg> read_answer(const UniqueFd& table) {
    // Laid out as the kernel writes it: the header, then the socket's record.
    struct {
        nlmsghdr header;
        inet_diag_msg body;
        std::array<char, 4096> rest;  // room for anything the kernel adds
    } answer{};
    static_assert(offsetof(decltype(answer), body) == NLMSG_ALIGN(sizeof(nlmsghdr)));
    constexpr std::size_t kRecord = offsetof(decltype(answer), body) + sizeof answer.body;
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    ssize_t got = 0;
    do {
        got = ::recvfrom(table.get(), &answer, sizeof answer, 0,
                         reinterpret_cast<sockaddr*>(&sender), &sender_size);
    } while (got < 0 && errno == EINTR);
    if (got < static_cast<ssize_t>(kRecord) || sender.nl_pid != 0 ||
        answer.header.nlmsg_len > static_cast<std::uint32_t>(got) ||
        answer.header.nlmsg_len < kRecord || answer.header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        answer.header.nlmsg_seq != kSequence) {
        return std::nullopt;
    }
    return answer.body;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(int connected_socket) {
    const auto connection = loopback_connection(connected_socket);
    if (!connection) return std::nullopt;
    const UniqueFd table = open_socket_table();
    if (!table.valid() || !ask_for_peer(table, *connection)) return std::nullopt;
    const auto found = read_answer(table);
    // The very socket asked about, and one a program still holds: a socket left lingering after
    // its close, or waiting out its last moments, carries no owner worth the name.
    if (!found || found->idiag_family != connection->family ||
        !same(connection->peer, found->id.idiag_src, found->id.idiag_sport) ||
        !same(connection->local, found->id.idiag_dst, found->id.idiag_dport) ||
        found->idiag_inode == 0) {
        return std::nullopt;
    }
    return static_cast<uid_t>(found->idiag_uid);
}

}  // namespace velmir::platform
