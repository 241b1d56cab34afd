#include "base/child_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/whole_io.hpp"

namespace velmir {
namespace {

TEST(ChildProgram, AProgramsExitCodeIsItsOwn) {
    struct Case {
        std::string script;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -9 $$", std::nullopt},  // ended by a signal: no exit code
    };
    for (const Case& c : cases) {
        const auto pid = start_program("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(pid.ok()) << c.script;
        EXPECT_EQ(wait_for_program(*pid), c.code) << c.script;
    }
}

TEST(ChildProgram, OnlyAnAbsolutePathToAProgramThatIsThereStarts) {
    EXPECT_EQ(start_program("sh", {"-c", "exit 0"}), StartError::NotAbsolute);
    EXPECT_EQ(start_program("./sh", {}), StartError::NotAbsolute);
    EXPECT_EQ(start_program("", {}), StartError::NotAbsolute);
    EXPECT_EQ(start_program("/nonexistent/velmir-no-such-program", {}), StartError::Failed);
}

// What `program` started with `setup` wrote to its standard output (up to 64 bytes), once it
// ended with 0; "failed" otherwise.
std::string output_of(const std::string& program, const std::vector<std::string>& arguments,
                      ProgramSetup setup) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return "failed";
    UniqueFd read(ends[0]);
    UniqueFd write(ends[1]);
    setup.output = write.get();
    const auto pid = start_program(program, arguments, setup);
    if (!pid.ok()) return "failed";
    write.reset();
    std::string text(64, '\0');
    const auto got = read_up_to(read.get(), {reinterpret_cast<std::uint8_t*>(text.data()), 64});
    if (wait_for_program(*pid) != 0 || !got.ok()) return "failed";
    text.resize(*got);
    return text;
}

std::string output_of(const std::string& script, ProgramSetup setup) {
    return output_of("/bin/sh", {"-c", script}, setup);
}

// The output goes where it is sent, and the input is empty when asked.
TEST(ChildProgram, OutputAndInputGoWhereTheSetupSays) {
    ProgramSetup setup;
    setup.null_input = true;
    setup.own_group = true;
    EXPECT_EQ(output_of("wc -c; test \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ && echo own", setup),
              "0\nown\n");
}

// A placed descriptor is there at its number, and the signals the starting thread holds back
// stay held in the child only when the setup does not clear them.
TEST(ChildProgram, PlacedDescriptorsAndBlockedSignalsFollowTheSetup) {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t kept;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &kept), 0);
    for (const bool cleared : {false, true}) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        UniqueFd read(ends[0]);
        UniqueFd write(ends[1]);
        UniqueFd above(::fcntl(write.get(), F_DUPFD_CLOEXEC, 10));
        write.reset();
        ProgramSetup setup;
        setup.no_blocked_signals = cleared;
        setup.placed = {{above.get(), 5}};
        // Not through the shell, which clears its mask as it starts.
        EXPECT_EQ(output_of("/usr/bin/awk",
                            {"/^SigBlk/ {print $2} END {print \"placed\" > \"/dev/fd/5\"}",
                             "/proc/self/status"},
                            setup),
                  cleared ? "0000000000000000\n" : "0000000000000800\n");
        above.reset();
        std::string placed(16, '\0');
        const auto got =
            read_up_to(read.get(), {reinterpret_cast<std::uint8_t*>(placed.data()), 16});
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(placed.substr(0, *got), "placed\n");
    }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &kept, nullptr), 0);
}

// The setup's entries lie over the caller's environment: one of a name the caller has takes its
// place (once), a new one joins, the rest stays; the caller's own is left as it was.
TEST(ChildProgram, TheSetupsEnvironmentLiesOverTheCallers) {
    ASSERT_EQ(::setenv("VELMIR_TEST_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("VELMIR_TEST_REPLACED", "old", 1), 0);
    ProgramSetup setup;
    setup.environment = {"VELMIR_TEST_REPLACED=new", "VELMIR_TEST_ADDED=a=b"};
    EXPECT_EQ(output_of("printf '%s %s %s %s' \"$VELMIR_TEST_KEPT\" \"$VELMIR_TEST_REPLACED\" "
                        "\"$VELMIR_TEST_ADDED\" \"$(env | grep -c '^VELMIR_TEST_REPLACED=')\"",
                        setup),
              "kept new a=b 1");
    EXPECT_STREQ(std::getenv("VELMIR_TEST_REPLACED"), "old");
    ::unsetenv("VELMIR_TEST_KEPT");
    ::unsetenv("VELMIR_TEST_REPLACED");
}

// A program nobody waits for is still collected once it ends.
TEST(ChildProgram, AProgramLeftToItselfIsReaped) {
    const auto pid = start_program("/bin/sh", {"-c", "exit 0"});
    ASSERT_TRUE(pid.ok());
    reap_when_done(*pid);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(*pid, 0) != 0 && errno == ESRCH;
        if (!gone) ::usleep(10'000);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace velmir
