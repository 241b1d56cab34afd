#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "key-provider/data_folder.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

using velmir::test::TempFolder;

// Two contents of different sizes, large enough that a kill often lands inside a write.
const Bytes kOld(60000, 'o');
const Bytes kNew(45000, 'n');

// A child that replaces the file over and over, alternating the two contents, until killed.
// It says when its first write is done, so a kill on a busy machine cannot land before the
// child has even been scheduled.
pid_t start_writer(const std::string& target) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        for (bool flip = false;; flip = !flip) {
            if (!write_file_replace(target, flip ? kNew : kOld).ok()) ::_exit(3);
            if (ready[1] >= 0) {
                const char byte = 1;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
                ::close(ready[1]);
                ready[1] = -1;
            }
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return started ? pid : -1;
}

TEST(CrashSafety, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    TempFolder tmp;
    const std::string target = tmp.join("identity/state.sealed");
    ASSERT_TRUE(write_file_replace(target, kOld).ok());

    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    constexpr int kKills = 200;
    for (int i = 0; i < kKills; ++i) {
        const pid_t writer = start_writer(target);
        ASSERT_GT(writer, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own at kill " << i;

        auto read = read_data_file(target);
        ASSERT_TRUE(read.ok() && read.value().has_value()) << "kill " << i;
        const Bytes& content = *read.value();
        ASSERT_TRUE(content == kOld || content == kNew)
            << "torn file of " << content.size() << " bytes after kill " << i;
        ASSERT_TRUE(write_file_replace(target, kOld).ok()) << "write after kill " << i;
    }
    // The temporary files of interrupted writes stay until they are old enough to clear; that
    // there are some shows the kills did land inside writes.
    int interrupted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.join("identity"))) {
        interrupted += entry.path().extension() == ".tmp" ? 1 : 0;
    }
    std::printf("writes interrupted: %d of %d kills\n", interrupted, kKills);
    EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace velmir::key_provider
