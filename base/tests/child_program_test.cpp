#include "base/child_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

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

// The output goes where it is sent, and the input is empty when asked.
TEST(ChildProgram, OutputAndInputGoWhereTheSetupSays) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read(ends[0]);
    UniqueFd write(ends[1]);
    ProgramSetup setup;
    setup.null_input = true;
    setup.output = write.get();
    setup.own_group = true;
    const auto pid = start_program(
        "/bin/sh", {"-c", "wc -c; test \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ && echo own"},
        setup);
    ASSERT_TRUE(pid.ok());
    write.reset();
    std::string text(64, '\0');
    const auto got = read_up_to(read.get(), {reinterpret_cast<std::uint8_t*>(text.data()), 64});
    ASSERT_TRUE(got.ok());
    text.resize(*got);
    EXPECT_EQ(wait_for_program(*pid), 0);
    EXPECT_EQ(text, "0\nown\n");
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
