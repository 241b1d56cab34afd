#include "platform/peer_process.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace velmir::platform {
namespace {

// Two connected ends of an AF_UNIX stream socket: both made by this process, so the peer of
// either is this process.
struct SocketPair {
    std::array<int, 2> fds{-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(PeerProcess, TheProcessAtTheOtherEndWithItsProgram) {
    SocketPair pair;
    const auto peer = PeerProcess::of_socket(pair.fds[0], boottime_now_ns());
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(peer->pid(), ::getpid());
    EXPECT_EQ(peer->uid(), ::getuid());
    const auto path = peer->program_path();
    ASSERT_TRUE(path.ok());
    std::array<char, 4096> own{};
    const ssize_t length = ::readlink("/proc/self/exe", own.data(), own.size());
    ASSERT_GT(length, 0);
    EXPECT_EQ(*path, std::string(own.data(), static_cast<std::size_t>(length)));
    EXPECT_TRUE(peer->open_program().ok());
    EXPECT_TRUE(peer->check_alive().ok());
}

TEST(PeerProcess, AProcessYoungerThanTheAcceptIsRefused) {
    SocketPair pair;
    const auto peer = PeerProcess::of_socket(pair.fds[0], 0);
    ASSERT_FALSE(peer.ok());
    EXPECT_EQ(peer.error(), PeerFailure::GoneOrChanged);
}

// One end of a socket pair made by a child process, which stays alive until end() (or the test)
// lets it go: the peer of that end is the child.
class ChildPeer {
  public:
    // With `later_account`, the child takes that account once the socket is made: the account
    // it connected with is not the one it runs as any more.
    explicit ChildPeer(std::optional<uid_t> later_account = std::nullopt) {
        child_ = ::fork();
        if (child_ == 0) {
            std::array<int, 2> made{};
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, made.data()) != 0) ::_exit(1);
            if (later_account &&
                (::setresgid(*later_account, *later_account, *later_account) != 0 ||
                 ::setresuid(*later_account, *later_account, *later_account) != 0)) {
                ::_exit(1);
            }
            send_fd(channel_.fds[1], made[0]);
            char byte = 0;
            ::_exit(static_cast<int>(::read(channel_.fds[1], &byte, 1)));  // until the end
        }
        socket_ = receive_fd(channel_.fds[0]);
    }
    ~ChildPeer() {
        end();
        reap();
        ::close(socket_);
    }
    int socket() const { return socket_; }
    // Lets the child end and waits until it has, leaving it a zombie.
    void end() {
        if (ended_) return;
        ended_ = true;
        ::shutdown(channel_.fds[0], SHUT_RDWR);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT);
    }
    void reap() {
        if (reaped_) return;
        reaped_ = true;
        int status = 0;
        ::waitpid(child_, &status, 0);
    }

  private:
    // One byte of data with room for one descriptor beside it.
    struct FdMessage {
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
        msghdr header{};
        FdMessage() {
            header.msg_iov = &data;
            header.msg_iovlen = 1;
            header.msg_control = control.data();
            header.msg_controllen = control.size();
        }
    };
    static void send_fd(int channel, int fd) {
        FdMessage message;
        cmsghdr* header = CMSG_FIRSTHDR(&message.header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        if (::sendmsg(channel, &message.header, 0) != 1) ::_exit(1);
    }
    static int receive_fd(int channel) {
        FdMessage message;
        if (::recvmsg(channel, &message.header, 0) != 1 ||
            CMSG_FIRSTHDR(&message.header) == nullptr) {
            return -1;
        }
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message.header)), sizeof(int));
        return fd;
    }

    SocketPair channel_;
    pid_t child_ = -1;
    int socket_ = -1;
    bool ended_ = false;
    bool reaped_ = false;
};

TEST(PeerProcess, AnEndedPeerIsGoneWhetherItIsAZombieOrReaped) {
    for (const bool reap : {false, true}) {
        ChildPeer child;
        ASSERT_GE(child.socket(), 0);
        child.end();
        if (reap) child.reap();
        const auto peer = PeerProcess::of_socket(child.socket(), boottime_now_ns());
        ASSERT_FALSE(peer.ok()) << (reap ? "reaped" : "a zombie");
        EXPECT_EQ(peer.error(), PeerFailure::GoneOrChanged) << (reap ? "reaped" : "a zombie");
    }
}

TEST(PeerProcess, APeerThatEndsWhileItIsExaminedIsSeenToHaveGone) {
    for (const bool reap : {false, true}) {
        ChildPeer child;
        const auto peer = PeerProcess::of_socket(child.socket(), boottime_now_ns());
        ASSERT_TRUE(peer.ok());
        EXPECT_TRUE(peer->check_alive().ok());
        child.end();
        if (reap) child.reap();
        const auto alive = peer->check_alive();
        ASSERT_FALSE(alive.ok()) << (reap ? "reaped" : "a zombie");
        EXPECT_EQ(alive.error(), PeerFailure::GoneOrChanged);
        EXPECT_FALSE(peer->program_path().ok());
        EXPECT_FALSE(peer->open_program().ok());
    }
}

// The credentials of a socket are those of the moment it connected; the process may have become
// another account's since (or its id another account's process): it is not the caller that
// connected.
TEST(PeerProcess, AProcessOfAnotherAccountThanTheOneThatConnectedIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can change its account";
    ChildPeer child(65534);
    ASSERT_GE(child.socket(), 0);
    const auto peer = PeerProcess::of_socket(child.socket(), boottime_now_ns());
    ASSERT_FALSE(peer.ok());
    EXPECT_EQ(peer.error(), PeerFailure::GoneOrChanged);
}

TEST(PeerProcess, StatLinesAreReadPastAnyNameTheProcessGaveItself) {
    const std::string tail =
        " 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 123456 1000 100 18446744073709551615";
    struct Case {
        std::string line;
        std::optional<ProcessStat> stat;
    };
    const std::string after_parent = tail.substr(2);
    const Case cases[] = {
        {"42 (velmir-agent) S" + tail, ProcessStat{'S', 123456, 1}},
        {"42 (a) b) (c) R" + tail + "\n", ProcessStat{'R', 123456, 1}},
        {"42 (with spaces  in it) Z" + tail, ProcessStat{'Z', 123456, 1}},
        {"42 () S" + tail, ProcessStat{'S', 123456, 1}},
        {"42 (x) S 777" + after_parent, ProcessStat{'S', 123456, 777}},
        {"42 (x) S 0" + after_parent, ProcessStat{'S', 123456, 0}},
        {"42 (x) S -5" + after_parent, std::nullopt},
        {"42 (x) S 7x" + after_parent, std::nullopt},
        {"42 velmir-agent S" + tail, std::nullopt},
        {"42 (x) SS" + tail, std::nullopt},
        {"42 (x) S 1 1 1", std::nullopt},
        {"42 (x) S" + tail.substr(0, tail.find(" 123456")) + " 12x456", std::nullopt},
        {"42 (x) S" + tail.substr(0, tail.find(" 123456")) + " -1", std::nullopt},
        {"42 (x)  S" + tail, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto stat = parse_process_stat(c.line);
        ASSERT_EQ(stat.has_value(), c.stat.has_value()) << c.line;
        if (stat) {
            EXPECT_EQ(stat->state, c.stat->state) << c.line;
            EXPECT_EQ(stat->start_ticks, c.stat->start_ticks) << c.line;
            EXPECT_EQ(stat->parent, c.stat->parent) << c.line;
        }
    }
}

}  // namespace
}  // namespace velmir::platform
