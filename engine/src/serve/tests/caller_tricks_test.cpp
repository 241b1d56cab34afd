// Ways a process that is not the signed program has tried to pass the caller check, each played
// for real against a test engine: a connection handed on to another process, a process id taken
// over while the connection waited for a worker, another signed program bound over the allowed
// path in a mount namespace of the caller's own, and an account that has no login session.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "engine_folder.hpp"
#include "ipc-proto/frame.hpp"

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;
using ipc_proto::ErrorCode;
using namespace velmir::test;
namespace fs = std::filesystem;

const std::string kUnauthorized = error_text(std::nullopt, ErrorCode::unauthorized_caller);

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

bool connect_to(int socket, const std::string& path) {
    const sockaddr_un address = address_of(path);
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// One frame's payload read from `fd` within the time, as text; "(none)" when none came whole.
std::string read_frame_text(int fd, Milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string bytes;
    for (;;) {
        if (bytes.size() >= ipc_proto::kFrameLengthSize) {
            const std::size_t length =
                ipc_proto::load_frame_length(reinterpret_cast<const std::uint8_t*>(bytes.data()));
            if (bytes.size() >= ipc_proto::kFrameLengthSize + length) {
                return bytes.substr(ipc_proto::kFrameLengthSize, length);
            }
        }
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return "(none)";
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return "(none)";
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Everything written to `fd` until its writers closed it, within the time.
std::string read_to_end(int fd, Milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string text;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return text + "(cut)";
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether process `pid` runs the program at `path` within the time.
bool runs_within(pid_t pid, const std::string& path, Milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        if (fs::read_symlink(exe, ignored) == path) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Processes a test started itself (not through ChildProcess), killed and reaped at its end.
class Processes {
  public:
    ~Processes() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void add(pid_t pid) { pids_.push_back(pid); }

  private:
    std::vector<pid_t> pids_;
};

// A socket the signed programs below connect to so that they stay alive: it listens and never
// accepts, and the program waits for a reply for ever.
class Parking {
  public:
    explicit Parking(const std::string& path) : path_(path) {
        const sockaddr_un address = address_of(path);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(socket_, 8), 0);
    }
    ~Parking() { ::close(socket_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

// A signed caller that holds the only worker of an engine started with --instances 1: what
// connects meanwhile waits until release().
class WorkerHolder {
  public:
    explicit WorkerHolder(EngineFolder& folder) : client_(folder.connect("velmir-agent")) {
        EXPECT_TRUE(client_->write(request("get_status")));
        EXPECT_NE(text_of(client_->read_frame(10s)), "(none)") << "the worker serves the holder";
    }
    void release() {
        client_->close_input();
        EXPECT_TRUE(client_->output_ends_within(10s));
    }

  private:
    std::unique_ptr<ChildProcess> client_;
};

void send_fd(int channel, int fd) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    if (::sendmsg(channel, &message, 0) != 1) ::_exit(1);
}

int receive_fd(int channel) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(channel, &message, 0) != 1 || CMSG_FIRSTHDR(&message) == nullptr) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof(int));
    return fd;
}

// The keeper's part: waits for the test's go, sends a request on the connection it was handed
// and passes on what came back.
[[noreturn]] void keep_and_ask(int connection, int go, int result) {
    // Nothing else of the test's stays open here: a pipe to another child kept open would keep
    // that child from ever seeing its end.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != connection && fd != go && fd != result) ::close(fd);
    }
    char byte = 0;
    if (::read(go, &byte, 1) != 1) ::_exit(1);
    write_all(connection, request("get_status"));
    const std::string reply = read_frame_text(connection, 10s);
    (void)!::write(result, reply.data(), reply.size());
    ::_exit(0);
}

// A process connects, hands its connection on, then becomes the signed host (an exec keeps its
// id): the caller check finds the signed host, but the bytes that follow come from the process
// the connection was handed to. They are refused as from a process that changed.
TEST(CallerTricks, AConnectionHandedOnIsServedToNoOneButTheProcessChecked) {
    for (const bool by_message : {false, true}) {
        SCOPED_TRACE(by_message ? "sent over a socket" : "inherited by a child");
        EngineFolder folder;
        folder.put_caller("velmir-agent");
        folder.put_caller("velmir-host");
        const Parking parking(folder.path("parking.sock"));
        const auto engine = folder.start_engine({"--instances", "1", "--first-byte-ms", "30000"});
        WorkerHolder holder(folder);

        int go[2];
        int result[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
        Processes started;
        int handover[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handover), 0);
        if (by_message) {
            // The keeper is an older process, the connection comes to it over a socket.
            const pid_t keeper = ::fork();
            if (keeper == 0) keep_and_ask(receive_fd(handover[1]), go[0], result[1]);
            started.add(keeper);
        }
        const std::string host = folder.path("velmir-host");
        const std::string parked = parking.path();
        const pid_t connecting = ::fork();
        if (connecting == 0) {
            const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (!connect_to(connection, folder.socket())) ::_exit(1);
            if (by_message) {
                send_fd(handover[0], connection);
            } else if (::fork() == 0) {
                keep_and_ask(connection, go[0], result[1]);  // the child keeps it
            }
            ::execl(host.c_str(), host.c_str(), "--socket", parked.c_str(), nullptr);
            ::_exit(127);
        }
        started.add(connecting);
        ASSERT_TRUE(runs_within(connecting, host, 10s)) << "the signed host never ran";
        ::close(handover[0]);
        ::close(handover[1]);
        ::close(go[0]);
        ::close(result[1]);

        holder.release();  // the connection is checked: it is the signed host's
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        EXPECT_EQ(read_to_end(result[0], 15s), kUnauthorized);
        EXPECT_TRUE(folder.log_shows("warn 6031" + kRefusalLine, 5s)) << folder.log();
        ::close(go[1]);
        ::close(result[0]);
    }
}

// Starts `program` as a process with the id `wanted` (clone3 with set_tid: root, Linux 5.5);
// -1 when it cannot be made.
pid_t start_with_id(pid_t wanted, const std::vector<std::string>& argv) {
    struct {
        std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls,
            set_tid, set_tid_size, cgroup;
    } args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
    args.set_tid_size = 1;
    std::vector<char*> pointers;
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    return static_cast<pid_t>(pid);
}

// A connection waits for a worker while the process that made it ends and the signed host
// starts under its id. The process id of the connection then names the signed host, which
// started before the worker took the connection but after the connection came: the time a
// process start is compared with is the time its connection came.
TEST(CallerTricks, AProcessIdTakenOverWhileTheConnectionWaitsIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process under a chosen id";
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    folder.put_caller("velmir-host");
    const Parking parking(folder.path("parking.sock"));
    const auto engine = folder.start_engine({"--instances", "1", "--first-byte-ms", "30000"});
    WorkerHolder holder(folder);

    // The connection is this test's; the process that made it ends soon after, long before a
    // worker is free. (Its id comes back at once here only because root can ask for it; anyone
    // else must wait for the ids to come round.)
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const pid_t gone = ::fork();
    if (gone == 0) {
        const bool connected = connect_to(connection, folder.socket());
        ::usleep(300'000);
        ::_exit(connected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Processes started;
    const pid_t host =
        start_with_id(gone, {folder.path("velmir-host"), "--socket", parking.path()});
    if (host < 0) {
        ::close(connection);
        GTEST_SKIP() << "the id could not be taken again: " << std::strerror(errno);
    }
    started.add(host);
    ASSERT_EQ(host, gone);
    ASSERT_TRUE(runs_within(host, folder.path("velmir-host"), 10s));

    holder.release();
    // Refused at the check, before the engine reads a byte of a request: nothing is sent.
    EXPECT_EQ(read_frame_text(connection, 15s), kUnauthorized) << folder.log();
    EXPECT_TRUE(folder.log_shows("warn 6031" + kRefusalLine, 5s)) << folder.log();
    ::close(connection);
}

// Inside a user and mount namespace of its own, any user can bind another signed program over
// the allowed path and run it from there; the kernel then names the program by that path. The
// file is not the one at the allowed path in the engine's own view: refused.
TEST(CallerTricks, AnotherProgramBoundOverTheAllowedPathIsRefused) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    folder.put_caller("elsewhere/signed-copy");
    const auto engine = folder.start_engine();
    const std::string run_bound = "mount --bind " + folder.path("elsewhere/signed-copy") + " " +
                                  folder.path("velmir-agent") + " && exec " +
                                  folder.path("velmir-agent");
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        argv = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
    }
    argv.insert(argv.end(), {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", run_bound});
    const auto caller = ChildProcess::start(argv, folder.path("unshare.log"));
    ASSERT_TRUE(caller);
    ASSERT_TRUE(caller->write(request("get_status")));
    const std::string reply = text_of(caller->read_frame(10s));
    const Bytes said = read_file(folder.path("unshare.log"));
    if (reply == "(none)" && !said.empty()) {
        GTEST_SKIP() << "no user namespaces here: " << std::string(said.begin(), said.end());
    }
    EXPECT_EQ(reply, kUnauthorized);
    EXPECT_TRUE(folder.log_shows("warn 6032" + kRefusalLine, 5s)) << folder.log();
}

// Interactive users only: the engine admits its own account and those with a login session. The
// test engine answers for the login manager from its list.
TEST(CallerTricks, OnlyAccountsWithALoginSessionAndTheEnginesOwnGetIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "processes of several accounts need root to start";
    constexpr unsigned kSignedIn = 61102;
    constexpr unsigned kService = 65534;
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    const auto engine = folder.start_engine({"--login-sessions", std::to_string(kSignedIn)});
    const struct {
        const char* name;
        std::optional<unsigned> uid;
        bool admitted;
    } cases[] = {
        {"the engine's own account", std::nullopt, true},
        {"an account with a session", kSignedIn, true},
        {"an account without one", kService, false},
    };
    for (const auto& c : cases) {
        const auto client = folder.connect("velmir-agent", {}, c.uid);
        ASSERT_TRUE(client->write(request("get_status")));
        const std::string reply = text_of(client->read_frame(10s));
        if (c.admitted) {
            EXPECT_EQ(reply.rfind(R"({"v":1,"id":"req-0001","ok":true)", 0), 0U) << c.name;
        } else {
            EXPECT_EQ(reply, kUnauthorized) << c.name;
        }
    }
    EXPECT_EQ(folder.log_count("warn 6032" + kRefusalLine), 1U) << folder.log();
}

}  // namespace
}  // namespace velmir::engine
