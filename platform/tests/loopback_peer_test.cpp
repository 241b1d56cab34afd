// The account behind a loopback TCP connection, from the kernel's socket table, with real sockets
// and, run as root, a real second account ("nobody") at the other end.
#include "platform/loopback_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "base/unique_fd.hpp"
#include "other_account.hpp"

namespace velmir::platform {
namespace {

// A listening TCP socket on a loopback address of `family` at a port the system chose.
struct Listener {
    // Not valid when any step of the setup failed; the tests check this before they connect.
    UniqueFd fd;
    sockaddr_storage address{};
    socklen_t size = 0;

    explicit Listener(int family = AF_INET) {
        fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            size = sizeof v6;
        }
        // The port is still 0 from the zeroed storage, which makes bind choose a free one.
        // getsockname then writes the chosen port back into `address`, where connect() and the
        // datagram case below read it.
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            ::listen(fd.get(), 8) != 0 ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            fd.reset();
        }
    }

    UniqueFd connect() const {
        UniqueFd client(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            client.reset();
        }
        return client;
    }

    // Blocks until a connection is waiting.
    UniqueFd accept() const {
        return UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

TEST(LoopbackPeer, AConnectionOfThisAccountIsThisAccountsOnBothEnds) {
    for (const int family : {AF_INET, AF_INET6}) {
        Listener listener(family);
        if (!listener.fd.valid() && family == AF_INET6) continue;  // no IPv6 loopback here
        ASSERT_TRUE(listener.fd.valid()) << family;
        // The kernel completes the connection into the listener's backlog, so connect() returns
        // before accept() is called and one thread can make both ends.
        const UniqueFd client = listener.connect();
        ASSERT_TRUE(client.valid()) << family;
        const UniqueFd served = listener.accept();
        ASSERT_TRUE(served.valid()) << family;
        // Both directions are asked, as the two ends hold the same pair of addresses in opposite
        // order.
        EXPECT_EQ(loopback_peer_uid(served.get()), ::geteuid()) << family;
        EXPECT_EQ(loopback_peer_uid(client.get()), ::geteuid()) << family;
    }
}

TEST(LoopbackPeer, AConnectionOfAnotherAccountIsThatAccounts) {
    if (!test::running_as_root()) GTEST_SKIP() << "only root can connect as another account";
    Listener listener;
    ASSERT_TRUE(listener.fd.valid());
    // The other account connects and holds its end until this side closes the connection.
    auto other = std::async(std::launch::async, [&] {
        // The account is changed in a forked child, so this process stays root while it looks the
        // peer up.
        return test::run_as_other_account([&]() -> std::string {
            const UniqueFd client = listener.connect();
            if (!client.valid()) return "could not connect";
            char byte = 0;
            // Returns when the connection closes; until then the child's socket stays open, and so
            // has an owner to be found.
            static_cast<void>(::recv(client.get(), &byte, 1, 0));
            return "";
        });
    });
    UniqueFd served = listener.accept();
    ASSERT_TRUE(served.valid());
    EXPECT_EQ(loopback_peer_uid(served.get()), test::kNobodyUid);
    // Must come before other.get(): the child waits for this close and get() waits for the child,
    // so the other order would hang. The child was forked before this connection was accepted and
    // holds no copy of `served` that would keep it open.
    served.reset();
    EXPECT_EQ(other.get(), "");
}

TEST(LoopbackPeer, APeerThatClosedItsEndCannotBeNamed) {
    Listener listener;
    ASSERT_TRUE(listener.fd.valid());
    UniqueFd client = listener.connect();
    ASSERT_TRUE(client.valid());
    const UniqueFd served = listener.accept();
    ASSERT_TRUE(served.valid());
    ASSERT_EQ(::send(client.get(), "x", 1, MSG_NOSIGNAL), 1);
    client.reset();
    // Its close has arrived: what it sent, then the end.
    char bytes[2];
    ASSERT_EQ(::recv(served.get(), bytes, sizeof bytes, 0), 1);
    // A result of 0 is the end of the stream, so the lookup below cannot run ahead of the peer's
    // close.
    ASSERT_EQ(::recv(served.get(), bytes, sizeof bytes, 0), 0);
    // No answer is different from uid 0, which would name root as the peer.
    EXPECT_EQ(loopback_peer_uid(served.get()), std::nullopt);
}

// Each case lacks one thing the lookup needs: a peer, the TCP protocol, a socket, or a descriptor
// at all.
TEST(LoopbackPeer, AnythingButALoopbackTcpConnectionIsNone) {
    Listener listener;
    ASSERT_TRUE(listener.fd.valid());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd unix_end(pair[0]);
    const UniqueFd unix_other(pair[1]);
    // A datagram socket "connected" to the listener's address.
    const UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // For a datagram socket connect only records the address and sends nothing, so it succeeds
    // although the listener speaks TCP. The socket then has a loopback peer address with a port in
    // use, and only its type tells it from a real connection.
    ASSERT_EQ(::connect(datagram.get(), reinterpret_cast<const sockaddr*>(&listener.address),
                        listener.size),
              0);
    const UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const struct {
        const char* what;
        int fd;
    } cases[] = {
        {"a listening socket", listener.fd.get()},
        {"a local socket pair", unix_end.get()},
        {"a datagram socket", datagram.get()},
        {"an unconnected socket", unconnected.get()},
        {"a file", file.get()},
        {"no descriptor", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(loopback_peer_uid(c.fd), std::nullopt) << c.what;
}

}  // namespace
}  // namespace velmir::platform
