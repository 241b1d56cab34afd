// The engine's listening socket and its name, in one process: who owns the name, what is left of
// an engine that ended badly, how the workers learn of a stop, and the last reply before the
// engine drops a connection.

#include "ipc-pipe/pipe_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ipc-proto/reply.hpp"
#include "temp_folder.hpp"

namespace velmir::ipc_pipe {
namespace {

using namespace std::chrono_literals;
using velmir::test::TempFolder;
namespace fs = std::filesystem;

// Sets only the socket path, so callers, instances and timeouts keep the defaults of
// PipeServerConfig.
PipeServerConfig config_at(const std::string& socket_path) {
    PipeServerConfig config;
    config.socket_path = socket_path;
    return config;
}

// A client socket connected to `path`, or -1.
int connect_to(const std::string& path) {
    // The copy below takes only path.size() bytes, so the terminating null comes from this zero
    // initialisation. The path has to be shorter than sun_path, as the short names under the
    // temporary folder are.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connect to a listening Unix socket finishes once the connection is in the backlog, without
    // waiting for an accept. That lets a test connect first and accept later on the same thread.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(PipeServer, TheEngineConfigurationNamesItsSocketAndItsTwoCallers) {
    const auto config = engine_pipe_config("/opt/velmir", {"R8TW Halbrenix Pvt Ltd", {}});
    EXPECT_EQ(config.socket_path, "/opt/velmir/velmir-engine-v1.sock");
    // The count is asserted before the entries are indexed. The order matters as well: the host
    // comes first and the agent second, and only the second carries is_agent.
    ASSERT_EQ(config.allowed_callers.size(), 2U);
    EXPECT_EQ(config.allowed_callers[0].program_path, "/opt/velmir/velmir-host");
    EXPECT_FALSE(config.allowed_callers[0].is_agent);
    EXPECT_EQ(config.allowed_callers[1].program_path, "/opt/velmir/velmir-agent");
    EXPECT_TRUE(config.allowed_callers[1].is_agent);
    EXPECT_EQ(config.instances, 8U);
    EXPECT_EQ(config.first_byte_timeout, 10s);
    EXPECT_EQ(config.frame_timeout, 15s);
}

TEST(PipeServer, ASocketOpenToAllThatGoesWithTheServer) {
    TempFolder folder;
    const std::string path = folder.join("engine.sock");
    {
        auto server = create_pipe_server(config_at(path));
        ASSERT_TRUE(server.ok());
        // lstat does not follow links, so the type and mode checked are those of the entry at the
        // path itself.
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask drops the file type bits and leaves the permissions. On Linux a connect needs
        // write permission on the socket file, so 0666 lets every user reach it whatever the umask
        // of the test run.
        EXPECT_EQ(status.st_mode & 0777, 0666U);
        const int client = connect_to(path);
        EXPECT_GE(client, 0);
        auto accepted = server->accept_client();
        ASSERT_TRUE(accepted.ok());
        EXPECT_TRUE(accepted->socket.valid());
        EXPECT_GT(accepted->accepted_at_ns, 0U);
        ::close(client);
    }
    // The server went out of scope with the block above, and its end has to remove the socket
    // file.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(create_pipe_server(config_at(path)).ok()) << "the name is free again";
}

TEST(PipeServer, TheNameIsTakenByWhoeverHoldsTheLock) {
    TempFolder folder;
    const std::string path = folder.join("engine.sock");
    auto first = create_pipe_server(config_at(path));
    ASSERT_TRUE(first.ok());
    // A flock belongs to the open file description, not to the process, so a second server in this
    // same process is refused just as one in another process would be.
    const auto second = create_pipe_server(config_at(path));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), PipeServerError::NameTaken);
    EXPECT_GE(connect_to(path), 0) << "the first server's socket is untouched";

    // Any program holding the lock, engine or not.
    const std::string other = folder.join("other.sock");
    // No server has used this name yet, so the lock file has to be created here. The test then
    // holds the lock without any socket existing.
    const int lock = ::open(socket_lock_path(other).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes an unexpected holder fail the assertion instead of hanging the test.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const auto taken = create_pipe_server(config_at(other));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), PipeServerError::NameTaken);
    // The refusal comes before anything is bound, so a loser leaves no socket file behind.
    EXPECT_FALSE(fs::exists(other));
    ::close(lock);
    // Closing the only descriptor released the lock, while the lock file itself is still in the
    // folder. The name therefore depends on the lock being held, not on the file being there.
    EXPECT_TRUE(create_pipe_server(config_at(other)).ok());
}

TEST(PipeServer, AStaleSocketIsReplacedButNothingElseIs) {
    TempFolder folder;
    const std::string path = folder.join("engine.sock");
    {
        // A socket left by a listener that is gone, as an engine killed outright leaves it.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Bound but never listened on: closing the descriptor leaves the file in place, and nobody
        // answers behind it or holds the lock.
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    ASSERT_TRUE(fs::exists(path));
    auto server = create_pipe_server(config_at(path));
    ASSERT_TRUE(server.ok());
    EXPECT_GE(connect_to(path), 0);

    // One thing that must not be replaced. make puts it at the path, and is null where the path
    // itself is the problem and there is nothing to create.
    struct Case {
        const char* name;
        std::string path;
        void (*make)(const std::string&);
    };
    // The first three put something other than a socket at the path. The 120 letters of the fourth
    // exceed the 108 bytes Linux has in sun_path, and the fifth has no folder to bind in.
    const Case cases[] = {
        {"a plain file at the path", folder.join("file.sock"),
         [](const std::string& p) { std::ofstream(p) << "someone's"; }},
        {"a folder at the path", folder.join("folder.sock"),
         [](const std::string& p) { fs::create_directory(p); }},
        {"a link at the path", folder.join("link.sock"),
         [](const std::string& p) { fs::create_symlink("/nonexistent", p); }},
        {"a path too long for a socket", folder.join(std::string(120, 's')), nullptr},
        {"a missing folder", folder.join("missing/engine.sock"), nullptr},
    };
    for (const Case& c : cases) {
        if (c.make) c.make(c.path);
        const auto refused = create_pipe_server(config_at(c.path));
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_EQ(refused.error(), PipeServerError::Other) << c.name;
        // symlink_status looks at a link itself and reports a missing path as not_found instead of
        // throwing, so this one check serves all five cases.
        EXPECT_NE(fs::symlink_status(c.path).type(), fs::file_type::socket) << c.name;
    }
    // The text "someone's" is 9 bytes long, so the size shows that the refused file was neither
    // truncated nor replaced.
    EXPECT_EQ(fs::file_size(folder.join("file.sock")), 9U);
}

TEST(PipeServer, StopEndsEveryWaitForAClientAndOutlivesTheServer) {
    TempFolder folder;
    // Declared outside the block so that it can still be called once the server is destroyed.
    std::function<void()> stop;
    {
        auto server = create_pipe_server(config_at(folder.join("engine.sock")));
        ASSERT_TRUE(server.ok());
        stop = server->stop_action();
        std::vector<std::thread> workers;
        std::atomic<int> stopped{0};
        for (int i = 0; i < 8; ++i) {
            workers.emplace_back([&] {
                const auto end = server->accept_client();
                if (!end.ok() && end.error() == AcceptEnd::Stopped) ++stopped;
            });
        }
        // Gives the workers time to block in accept_client. The result does not depend on it: a
        // worker that arrives after the stop finds the event still set and ends the same way.
        std::this_thread::sleep_for(50ms);
        stop();
        // All workers are joined before the count is read, and before the server they refer to
        // goes out of scope.
        for (auto& worker : workers) worker.join();
        EXPECT_EQ(stopped, 8);
        const auto again = server->accept_client();
        EXPECT_FALSE(again.ok()) << "the stop event stays set";
    }
    stop();  // a stop that comes after the server has gone does nothing
}

// The acceptor takes each client as it comes: the time and the process a worker later checks are
// those of the moment the client came, however long it waited for a worker.
TEST(PipeServer, ClientsAreTakenAsTheyComeAndWaitStampedForAWorker) {
    TempFolder folder;
    const std::string path = folder.join("engine.sock");
    auto server = create_pipe_server(config_at(path));
    ASSERT_TRUE(server.ok());
    std::thread acceptor([&] { server->run_acceptor(); });

    // Read before the connect, so it is a lower bound for the stamp. Both must come from the same
    // clock to be comparable.
    const std::uint64_t connected_at = platform::boottime_now_ns();
    const int first = connect_to(path);
    ASSERT_GE(first, 0);
    // Twice the 250 ms allowed below. A stamp made in next_client would be at least 500 ms after
    // connected_at and fail the upper bound, while one made by the acceptor lies close to it.
    std::this_thread::sleep_for(500ms);  // every worker busy meanwhile
    auto taken = server->next_client();
    ASSERT_TRUE(taken.ok());
    EXPECT_GE(taken->accepted_at_ns, connected_at);
    EXPECT_LT(taken->accepted_at_ns, connected_at + 250'000'000U) << "stamped when taken";
    ASSERT_TRUE(taken->peer.ok());
    // The client socket was opened by this same process, so the peer is the test itself.
    EXPECT_EQ(taken->peer->pid(), ::getpid());

    // As many as may wait do; the next one is closed at once.
    std::vector<int> waiting;
    // The first client has already been handed out, so the queue starts empty and these
    // connections fill it exactly.
    for (std::size_t i = 0; i < kMaxWaitingClients; ++i) waiting.push_back(connect_to(path));
    const int one_too_many = connect_to(path);
    // A closed peer makes the socket readable, so poll returns 1 for the hang-up. The 5 s limit
    // turns a connection that was kept into a failure instead of a hang.
    pollfd closed{one_too_many, POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 5000), 1);
    char byte = 0;
    // Zero from recv is the end of the stream: the server closed the connection without sending a
    // byte.
    EXPECT_EQ(::recv(one_too_many, &byte, 1, 0), 0);
    // Dropping the extra client must not cost any of those already waiting their place.
    for (std::size_t i = 0; i < kMaxWaitingClients; ++i) {
        EXPECT_TRUE(server->next_client().ok()) << i;
    }

    // A stop ends the acceptor and every worker's wait.
    std::thread worker([&] { EXPECT_EQ(server->next_client().error(), AcceptEnd::Stopped); });
    // stop_action returns a callable and the second pair of parentheses runs it. Without it
    // neither join below would return.
    server->stop_action()();
    acceptor.join();
    worker.join();
    for (const int fd : waiting) ::close(fd);
    ::close(one_too_many);
    ::close(first);
}

// The kernel names the writer of every byte on the engine's connections, from the first byte on,
// also those sent before the connection was taken: only the process that was checked is heard.
TEST(PipeServer, OnlyBytesTheCheckedProcessWroteAreRead) {
    TempFolder folder;
    const std::string path = folder.join("engine.sock");
    auto server = create_pipe_server(config_at(path));
    ASSERT_TRUE(server.ok());
    const std::string text = "written by ";
    // One way of writing the same text into a connected socket, and whether the server's side
    // should get to read it.
    const struct {
        const char* name;
        void (*send)(int socket, const std::string& text);
        bool heard;
    } cases[] = {
        {"the checked process, before the accept",
         [](int socket, const std::string& t) {
             ASSERT_EQ(::send(socket, t.data(), t.size(), MSG_NOSIGNAL),
                       static_cast<ssize_t>(t.size()));
         },
         true},
        {"a child it forked",
         [](int socket, const std::string& t) {
             const pid_t child = ::fork();
             // The child writes through the inherited socket, so the connection is the same but
             // the writing process differs. _exit keeps it from running the exit handlers and
             // flushing the buffers copied from the test, and its status tells the parent whether
             // the send worked.
             if (child == 0) ::_exit(::send(socket, t.data(), t.size(), 0) > 0 ? 0 : 1);
             int status = 0;
             ::waitpid(child, &status, 0);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         false},
        {"the checked process, with a descriptor",
         [](int socket, const std::string& t) {
             iovec data{const_cast<char*>(t.data()), t.size()};
             // CMSG_FIRSTHDR reads a cmsghdr out of this array, hence the alignment. CMSG_SPACE
             // counts the trailing padding, which the buffer needs, while CMSG_LEN below leaves it
             // out, as cmsg_len requires.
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
             const int passed = 0;  // standard input
             std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
             ASSERT_EQ(::sendmsg(socket, &message, 0), static_cast<ssize_t>(t.size()));
         },
         false},
    };
    for (const auto& c : cases) {
        const int client = connect_to(path);
        ASSERT_GE(client, 0) << c.name;
        // The bytes are sent before the server accepts, so each case also covers data already
        // queued when the connection is taken.
        c.send(client, text);
        // The iterator's own descriptor is listed in both this count and the later one, so it
        // cancels out of the difference.
        const auto open_before = std::distance(fs::directory_iterator("/proc/self/fd"), {});
        auto accepted = server->accept_client();
        ASSERT_TRUE(accepted.ok()) << c.name;
        PipeIo io(accepted->socket.get(), std::nullopt, 1s, 1s);
        // Set before the first read, so that the queued bytes are checked too. All cases expect
        // this process, and only the forked child has another pid.
        io.expect_sender(::getpid());
        std::array<std::uint8_t, 64> buffer{};
        const auto got = io.read(buffer, MonotonicClock::now() + 1s);
        if (c.heard) {
            ASSERT_TRUE(got.ok()) << c.name;
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), text);
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error().kind, PipeIoErrorKind::ForeignSender) << c.name;
            // The buffer began as 64 zero bytes and has to be so again, even though the text
            // reached the socket.
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, '\0'))
                << c.name << ": what was refused is not left in the buffer";
        }
        // The accepted socket and the caller's /proc entry are the descriptors more: none came
        // in with the bytes.
        EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), {}), open_before + 2)
            << c.name;
        ::close(client);
    }
}

// The last words to a client before the engine drops it.
class Drain : public ::testing::Test {
  protected:
    // A connected pair stands in for an accepted connection, with no server or name involved. The
    // fixture keeps both descriptors and closes them in TearDown, after the PipeIo local to the
    // test is gone.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        engine_ = fds[0];
        client_ = fds[1];
    }
    void TearDown() override {
        ::close(engine_);
        if (client_ >= 0) ::close(client_);
    }
    // Returns what is already queued and never waits: the loop ends at zero (closed) or at -1
    // (nothing left for now). Call it only after the reply has been written.
    std::string read_client() {
        std::string text;
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    int engine_ = -1;
    int client_ = -1;
};

TEST_F(Drain, TheErrorReplyWithANullIdThenWhatTheClientSendsIsDroppedForASecond) {
    PipeIo io(engine_, std::nullopt, 10s, 15s);
    // Shared with the chatter thread, which runs until this turns false. It must be cleared before
    // the join, or the join would never return.
    std::atomic<bool> writing{true};
    std::thread chatter([&] {
        const char byte = 'x';
        while (writing) {
            ::send(client_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto began = std::chrono::steady_clock::now();
    reply_error_and_drain(io, ipc_proto::ErrorCode::unauthorized_caller);
    const auto took = std::chrono::steady_clock::now() - began;
    writing = false;
    chatter.join();
    // The chatter never pauses for more than a few milliseconds, so the drain has to end by its
    // own limit of about a second. The lower bound leaves 50 ms for clock differences, the upper
    // one allows for a slow machine.
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 2s);
    const std::string reply = read_client();
    ASSERT_GE(reply.size(), 4U);
    // Four bytes precede the JSON and are skipped. The rest is compared as a whole, so the order
    // of the keys and the absence of spaces are part of the expectation.
    EXPECT_EQ(
        reply.substr(4),
        R"({"v":1,"id":null,"ok":false,"error":{"code":"unauthorized_caller","message":"the caller is not allowed to use the engine"}})");
}

TEST_F(Drain, AClientThatClosesEndsTheDrainAtOnce) {
    PipeIo io(engine_, std::nullopt, 10s, 15s);
    ::shutdown(client_, SHUT_WR);
    const auto began = std::chrono::steady_clock::now();
    reply_error_and_drain(io, ipc_proto::ErrorCode::too_large);
    // Far below the second that a drain with a talking client takes, so the end of the stream must
    // have cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
    // Only the client's writing side was shut down, so it can still receive the reply.
    EXPECT_NE(read_client().find(R"("code":"too_large")"), std::string::npos);
}

}  // namespace
}  // namespace velmir::ipc_pipe
