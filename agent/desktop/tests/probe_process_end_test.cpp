// The probe process's own end: it serves only while the process that started it lives and holds
// its end of the socket, so that no probe process outlives the agent however the agent ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "probe_socket.hpp"
#include "support/worker_thread_layers.hpp"

extern char** environ;

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A program started with the other end of a socket on the probe process's descriptor.
struct Started {
    pid_t pid = -1;
    int socket = -1;
};

Started start_with_socket(std::vector<std::string> argv) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    // Above the descriptor it goes to, so that placing it there clears close-on-exec.
    const int theirs = fcntl(ends[1], F_DUPFD_CLOEXEC, kProbeSocketDescriptor + 1);
    close(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, kProbeSocketDescriptor);
    std::vector<char*> arguments;
    for (std::string& argument : argv) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    Started started;
    if (posix_spawn(&started.pid, arguments[0], &actions, nullptr, arguments.data(), environ) !=
        0) {
        started.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(theirs);
    started.socket = ends[0];
    return started;
}

// The first frame the process writes; none when it closes the socket without one, or writes
// nothing for 20 s.
std::optional<ProbeProcessReply> first_reply(int socket) {
    const auto deadline = Clock::now() + 20s;
    ProbeFrameReader reader;
    std::optional<ProbeProcessReply> reply;
    for (;;) {
        const SocketState state = drain_frames(socket, reader, [&](SecureBytes frame) {
            if (!reply) reply = decode_probe_reply(frame);
        });
        if (reply) return reply;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (state == SocketState::Closed || left <= 0ms) return std::nullopt;
        pollfd wait{socket, POLLIN, 0};
        poll(&wait, 1, static_cast<int>(left.count()));
    }
}

// How a child of this process ended (waitpid's status); none while it still runs after `limit`.
std::optional<int> end_of(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> ended;
    test::eventually(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) ended = status;
            return ended.has_value();
        },
        limit);
    return ended;
}

bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class ProbeProcessEnd : public ::testing::Test {
  protected:
    // The probe process needs the desktop and its accessibility bus to serve at all.
    void SetUp() override { test::TestDesktop::shared(); }

    const std::string program = test::WorkerThreadLayers::probe_program();
    const std::string mine = std::to_string(getpid());
};

TEST_F(ProbeProcessEnd, ItServesUntilItsSocketClosesThenEndsByItself) {
    const Started probe =
        start_with_socket({program, std::string(kProbeProcessArgument), mine, mine});
    ASSERT_GT(probe.pid, 0);
    const auto ready = first_reply(probe.socket);
    ASSERT_TRUE(ready && std::holds_alternative<ReadyReply>(*ready));
    EXPECT_TRUE(std::get<ReadyReply>(*ready).probing);
    close(probe.socket);
    const auto status = end_of(probe.pid, 10s);
    EXPECT_TRUE(exited_with(status, 0)) << (status ? *status : -1);
}

// Orphans of this test's children become this process's own, which can then see how they ended.
class AdoptingOrphans {
  public:
    AdoptingOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptingOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
};

// Its parent killed while the socket stays open (here, held by this test): nothing but the
// kernel's word of the parent's death can end it, and that ends it.
TEST_F(ProbeProcessEnd, ItEndsWithTheProcessThatStartedItWhileItsSocketStaysOpen) {
    const AdoptingOrphans adopting;
    const Started parent = start_with_socket(
        {"/bin/sh", "-c", "\"$0\" " + std::string(kProbeProcessArgument) + " \"$1\" $$ & wait",
         program, mine});
    ASSERT_GT(parent.pid, 0);
    const auto ready = first_reply(parent.socket);
    ASSERT_TRUE(ready && std::holds_alternative<ReadyReply>(*ready));
    const auto probes = test::children_with_argument(parent.pid, kProbeProcessArgument);
    ASSERT_EQ(probes.size(), 1U);

    ASSERT_EQ(kill(parent.pid, SIGKILL), 0);
    EXPECT_TRUE(end_of(parent.pid, 10s).has_value());
    const auto status = end_of(probes.front(), 10s);
    close(parent.socket);
    ASSERT_TRUE(status.has_value()) << "the probe process outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

// Arguments it cannot trust end it at once, before it says anything. A parent other than the one
// named is how it finds that the one that started it died before the kernel was asked to end it
// along with that one.
TEST_F(ProbeProcessEnd, ArgumentsItCannotTrustEndItAtOnceWithoutAWord) {
    struct Case {
        const char* what;
        std::string own;
        std::string parent;
    };
    const Case cases[] = {
        {"a parent that is not its own", mine, std::to_string(getppid())},
        {"no parent", mine, ""},
        {"a parent of letters", mine, "12ab"},
        {"parent zero", mine, "0"},
        {"a negative parent", mine, "-1"},
        {"a parent beyond any process id", mine, "99999999999"},
        {"an own id of letters", "me", mine},
        {"an own id with a blank", " " + mine, mine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Started probe =
            start_with_socket({program, std::string(kProbeProcessArgument), c.own, c.parent});
        ASSERT_GT(probe.pid, 0);
        EXPECT_FALSE(first_reply(probe.socket).has_value());
        close(probe.socket);
        const auto status = end_of(probe.pid, 10s);
        EXPECT_TRUE(exited_with(status, 1)) << (status ? *status : -1);
    }
}

}  // namespace
}  // namespace velmir::desktop
