// The protections of a started engine, seen from outside: its /proc entries, a debugger that
// tries to attach, and a start refused when code would be injected into it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "engine_program.hpp"

namespace velmir::test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Takes CAP_SYS_PTRACE out of this process's effective set, and out of its permitted set too
// when asked. False when the kernel refused.
bool drop_ptrace_capability(bool from_permitted) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint32_t bit = 1u << (CAP_SYS_PTRACE % 32);
    data[CAP_SYS_PTRACE / 32].effective &= ~bit;
    if (from_permitted) data[CAP_SYS_PTRACE / 32].permitted &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The test runs as root, whose ptrace capability would let it past every check. From a child
// without it in effect: whether it can attach to the process, and open its memory.
struct Reach {
    bool attach = false;
    bool memory = false;
};

Reach reach_without_ptrace_capability(pid_t target) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!drop_ptrace_capability(false)) ::_exit(100);
        int reached = 0;
        if (::ptrace(PTRACE_ATTACH, target, nullptr, nullptr) == 0) {
            reached |= 1;
            ::waitpid(target, nullptr, __WALL);
            ::ptrace(PTRACE_DETACH, target, nullptr, nullptr);
        }
        const int memory = ::open(("/proc/" + std::to_string(target) + "/mem").c_str(), O_RDONLY);
        if (memory >= 0) reached |= 2;
        ::_exit(reached);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "capability drop failed";
    const int reached = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {(reached & 1) != 0, (reached & 2) != 0};
}

class Hardening : public ::testing::Test {
  protected:
    void SetUp() override {
        environment_ = base_environment();
        environment_["VELMIR_DATA_DIR"] = copy_.join("data");
        environment_["VELMIR_API_BASE_URL"] = "https://gateway.example";
    }
    EngineCopy copy_;
    Environment environment_;
};

TEST_F(Hardening, EveryProtectionHoldsInAStartedEngine) {
    // The engine keeps the ptrace capability its unit gives it (it opens its callers' program
    // files); the process that tries to reach it below keeps the capability in its permitted set
    // but not in effect, like a process of the engine's account: only the engine's own
    // protection can keep it out.
    copy_.add_host();
    EngineProcess engine(copy_, {"serve"}, environment_);
    ASSERT_TRUE(engine.wait_for_error_text("info 6000 engine started\n"));
    const std::string proc = "/proc/" + std::to_string(engine.pid());

    const std::string status = read_file(proc + "/status");
    EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
    // A seccomp filter is in force.
    EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
    EXPECT_EQ(status.find("Seccomp_filters:\t0\n"), std::string::npos) << status;
    const std::string limits = read_file(proc + "/limits");
    EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos)
        << limits;

    // Not dumpable: a process of the same account without the ptrace capability can neither
    // attach nor read its memory, where it can reach an ordinary process of the same account.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t ordinary = ::fork();
    if (ordinary == 0) {
        if (!drop_ptrace_capability(true)) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const Reach control = reach_without_ptrace_capability(ordinary);
    ::kill(ordinary, SIGKILL);
    ::waitpid(ordinary, nullptr, 0);
    EXPECT_TRUE(control.attach && control.memory) << "the check itself cannot reach anything";
    const Reach engine_reach = reach_without_ptrace_capability(engine.pid());
    EXPECT_FALSE(engine_reach.attach);
    EXPECT_FALSE(engine_reach.memory);

    // Under its seccomp filter the engine still checks its caller and answers it.
    const std::string reply =
        host_exchange(copy_, R"({"v":1,"id":"req-0001","op":"get_status","args":{}})");
    EXPECT_EQ(reply.rfind(R"({"v":1,"id":"req-0001","ok":true,"result":{)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"("state":"no_identity")"), std::string::npos) << reply;

    engine.signal(SIGTERM);
    const RunResult ended = engine.wait();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

TEST_F(Hardening, InjectedCodeRefusesTheStart) {
    // Loaded through the dynamic loader before the program runs; the sanitizer runtime must not
    // object to coming second.
    Environment preload = environment_;
    preload["LD_PRELOAD"] = "libm.so.6";
    preload["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    Environment audit = environment_;
    audit["LD_AUDIT"] = "/nonexistent/audit.so";
    for (const Environment& environment : {preload, audit}) {
        const RunResult run = run_engine(copy_, {"serve"}, environment);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find("error: the process hardening could not be applied in full\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("engine started"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmir::test
