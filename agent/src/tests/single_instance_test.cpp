// The single-instance lock with real processes: the built velmir-agent as the later launch, this
// test as the first instance.
#include "single_instance.hpp"

#include "agent_program.hpp"
#include "run_folder.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace velmir::agent {
namespace {

using Args = std::vector<std::string>;

TEST(HandOver, PayloadsRoundTripWithAnyByteButNul) {
    const std::vector<std::pair<std::string, Args>> cases = {
        {"/home/u", Args{"/opt/velmir/velmir-agent"}},
        {"/tmp/a|b", Args{"velmir-agent", "--file", "/tmp/x|y z.txt", "--diagnose"}},
        {"", Args{"velmir-agent", "", "\xFF\xFE"}},
    };
    for (const auto& [folder, arguments] : cases) {
        const std::string payload = encode_hand_over(folder, arguments);
        auto decoded = decode_hand_over(payload);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->first, folder);
        EXPECT_EQ(decoded->second, arguments);
    }
    EXPECT_EQ(encode_hand_over("/w", {"a", "b"}), std::string("/w\0a\0b", 6));
    EXPECT_FALSE(decode_hand_over(""));
}

struct Received {
    std::mutex mutex;
    std::vector<std::pair<Args, std::string>> calls;
};

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmir-si-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The agent keeps its lock and socket in its own folder of the runtime folder.
        const auto agent = agent_folder(folder_);
        ASSERT_TRUE(agent);
        instance_folder_ = *agent;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::unique_ptr<SingleInstanceLock> first() {
        return std::make_unique<SingleInstanceLock>(
            instance_folder_, "com.velmir.agent", Args{"first"},
            [this](const shell_fw::AppHandle&, const Args& arguments, const std::string& folder) {
                std::lock_guard lock(received_.mutex);
                received_.calls.emplace_back(arguments, folder);
            });
    }

    // Runs the built agent with this folder as its runtime folder and no display; its exit code.
    int launch(const Args& arguments, const std::string& working_folder) {
        return test::run_agent_program(
            arguments, {"XDG_RUNTIME_DIR=" + folder_.string(), "PATH=/usr/bin:/bin"},
            working_folder);
    }

    // Delivers what the first instance's listener posted to the event loop.
    bool pump_until(std::size_t calls,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            {
                std::lock_guard lock(received_.mutex);
                if (received_.calls.size() >= calls) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path folder_;
    std::filesystem::path instance_folder_;
    Received received_;
    shell_fw::App app_ = shell_fw::Builder().build(shell_fw::AppContext{});
};

TEST_F(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirstAndEndsWithZero) {
    auto lock = first();
    ASSERT_TRUE(lock->start(app_.handle()));
    EXPECT_EQ(
        std::filesystem::status(lock->socket_path()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const Args arguments = {"--file", "/tmp/a|b c.txt", "--diagnose", "\xFF"};
    EXPECT_EQ(launch(arguments, "/tmp"), 0);
    ASSERT_TRUE(pump_until(1));
    std::lock_guard guard(received_.mutex);
    const auto& [got, folder] = received_.calls.front();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].ends_with("/velmir-agent"));
    EXPECT_EQ(Args(got.begin() + 1, got.end()), arguments);
    EXPECT_EQ(folder, "/tmp");
}

TEST_F(SingleInstance, WithoutTheFirstsSocketALaterLaunchRunsOnItsOwn) {
    // The lock is held, but nobody listens (the first instance may still be starting): the later
    // launch goes on as an ordinary instance, which here has no display and ends with 1.
    const int held =
        ::open((instance_folder_ / "com.velmir.agent-sim.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(launch({"--diagnose"}, "/tmp"), 1);
    ::close(held);
}

TEST_F(SingleInstance, TheFirstLaunchClearsAStaleSocketAndTheLockEndsWithIt) {
    std::ofstream(instance_folder_ / "com.velmir.agent-siw.sock") << "left over";
    {
        auto lock = first();
        ASSERT_TRUE(lock->start(app_.handle()));
        EXPECT_EQ(launch({}, "/"), 0);
        ASSERT_TRUE(pump_until(1));
        lock->stop();
        EXPECT_FALSE(std::filesystem::exists(lock->socket_path()));
    }
    auto again = first();
    EXPECT_TRUE(again->start(app_.handle()));
}

TEST_F(SingleInstance, AnotherUsersHandOverIsRefusedBeforeAnythingIsRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to act as another user";
    auto lock = first();
    ASSERT_TRUE(lock->start(app_.handle()));
    // Open the way for the other user, as a careless system might.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(instance_folder_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(lock->socket_path().c_str(), 0777), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, lock->socket_path().c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        const std::string payload = encode_hand_over("/", {"velmir-agent", "--diagnose"});
        static_cast<void>(send(fd, payload.data(), payload.size(), MSG_NOSIGNAL));
        shutdown(fd, SHUT_WR);
        char answer = 0;
        _exit(recv(fd, &answer, 1, 0) == 1 ? 5 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // connected, and got no acknowledgement
    // The listener closed the connection before the child's end: nothing more can come.
    EXPECT_FALSE(pump_until(1, std::chrono::milliseconds(300)));
}

TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUserServes) {
    char pattern[] = "/tmp/velmir-rt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    EXPECT_EQ(user_runtime_folder(), std::filesystem::path(folder));
    chmod(folder.c_str(), 0750);
    EXPECT_FALSE(user_runtime_folder());
    setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
    EXPECT_FALSE(user_runtime_folder());
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(user_runtime_folder());
    rmdir(folder.c_str());
}

}  // namespace
}  // namespace velmir::agent
