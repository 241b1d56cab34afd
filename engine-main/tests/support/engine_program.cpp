#include "engine_program.hpp"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "child_program.hpp"
#include "ipc-proto/frame.hpp"

namespace velmir::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string account_home() {
    const passwd* account = ::getpwuid(::geteuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
}

// Everything the child needs, made before fork: after it only system calls run.
struct ChildPlan {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string home;
    std::optional<std::string> home_source;
    std::optional<std::string> journal_folder;
    bool isolate = false;
    bool output_closed = false;
    bool errors_closed = false;
};

[[noreturn]] void child_fail(const char* what) {
    const char prefix[] = "velmir-test: ";
    (void)!::write(2, prefix, sizeof prefix - 1);
    (void)!::write(2, what, std::strlen(what));
    (void)!::write(2, "\n", 1);
    ::_exit(125);
}

[[noreturn]] void run_child(const ChildPlan& plan, std::vector<char*>& argv,
                            std::vector<char*>& envp) {
    if (plan.isolate) {
        if (::unshare(CLONE_NEWNS) != 0) child_fail("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            child_fail("private mounts");
        }
        if (plan.home_source &&
            ::mount(plan.home_source->c_str(), plan.home.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            child_fail("the test's folder over the home folder");
        }
        if (plan.journal_folder) {
            // /run/systemd exists on a systemd machine; a tmpfs over it leaves room for the
            // journal folder without touching the real one.
            if (::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0) {
                child_fail("tmpfs over /run/systemd");
            }
            if (::mkdir("/run/systemd/journal", 0755) != 0 ||
                ::mount(plan.journal_folder->c_str(), "/run/systemd/journal", nullptr, MS_BIND,
                        nullptr) != 0) {
                child_fail("journal folder");
            }
        }
    }
    ::execve(plan.program.c_str(), argv.data(), envp.data());
    child_fail("execve");
}

pid_t start_child(const ChildPlan& plan, int& out_fd, int& err_fd) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(plan.program.c_str()));
    for (const auto& a : plan.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : plan.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // A pipe nobody reads any more stands in for a closed stream.
        int broken[2];
        if ((plan.output_closed || plan.errors_closed) && ::pipe(broken) == 0) {
            ::close(broken[0]);
            if (plan.output_closed) ::dup2(broken[1], 1);
            if (plan.errors_closed) ::dup2(broken[1], 2);
        }
        // A test's own blocked signals must not be inherited.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        run_child(plan, argv, envp);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd = out[0];
    err_fd = err[0];
    ::fcntl(out_fd, F_SETFL, O_NONBLOCK);
    ::fcntl(err_fd, F_SETFL, O_NONBLOCK);
    return pid;
}

ChildPlan plan_for(const EngineCopy& copy, const std::vector<std::string>& arguments,
                   const Environment& environment, const RunOptions& options) {
    ChildPlan plan;
    plan.program = copy.program();
    plan.arguments = arguments;
    for (const auto& [name, value] : environment) plan.environment.push_back(name + "=" + value);
    plan.isolate = options.account_home.has_value() || options.journal_folder.has_value();
    plan.home = account_home();
    plan.home_source = options.account_home;
    plan.journal_folder = options.journal_folder;
    plan.output_closed = options.output_closed;
    plan.errors_closed = options.errors_closed;
    return plan;
}

// Reads what is there now; false at the end of the stream.
bool drain(int fd, std::string& into) {
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EINTR;
    }
}

}  // namespace

EngineCopy::EngineCopy() {
    std::filesystem::copy_file(VELMIR_ENGINE_PROGRAM, folder_.path() / "velmir-engine");
}

void EngineCopy::write_file(const std::string& name, std::string_view bytes) const {
    std::ofstream file(join(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void EngineCopy::add_host() const {
    std::filesystem::copy_file(VELMIR_HOST_PROGRAM, folder_.path() / "velmir-host");
}

std::string host_exchange(const EngineCopy& copy, std::string_view request) {
    std::vector<std::uint8_t> input(ipc_proto::kFrameLengthSize);
    ipc_proto::store_frame_length(input.data(), static_cast<std::uint32_t>(request.size()));
    input.insert(input.end(), request.begin(), request.end());
    const ChildOutcome outcome = run_child(copy.join("velmir-host"), input);
    EXPECT_EQ(outcome.exit_status, 0);
    const auto& out = outcome.out;
    if (out.size() < ipc_proto::kFrameLengthSize ||
        ipc_proto::load_frame_length(out.data()) != out.size() - ipc_proto::kFrameLengthSize) {
        ADD_FAILURE() << "not one frame: " << std::string(out.begin(), out.end());
        return "";
    }
    return std::string(out.begin() + ipc_proto::kFrameLengthSize, out.end());
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch.valid() ||
        ::inotify_add_watch(watch.get(), path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        return false;
    }
    const auto end = Clock::now() + limit;
    // Looked at after the watch is in place, so that a file made in between is not missed.
    while (!std::filesystem::exists(path)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{watch.get(), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()));
        char events[4096];
        while (::read(watch.get(), events, sizeof events) > 0) {
        }
    }
    return true;
}

Environment base_environment() {
    return {{"TPM2TOOLS_TCTI", "swtpm:host=127.0.0.1,port=1"}};
}

Environment table_environment() {
    Environment environment = base_environment();
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    return environment;
}

EngineProcess::EngineProcess(const EngineCopy& copy, const std::vector<std::string>& arguments,
                             const Environment& environment, const RunOptions& options) {
    pid_ = start_child(plan_for(copy, arguments, environment, options), out_fd_, err_fd_);
}

EngineProcess::~EngineProcess() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
}

void EngineProcess::read_available(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(wait.count()));
    drain(out_fd_, out_);
    drain(err_fd_, err_);
}

bool EngineProcess::wait_for_error_text(std::string_view text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (err_.find(text) == std::string::npos) {
        if (Clock::now() >= end) return false;
        int status;
        if (!ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            drain(out_fd_, out_);
            drain(err_fd_, err_);
            RunResult result;
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ended_ = result;
            return err_.find(text) != std::string::npos;
        }
        read_available(std::chrono::milliseconds(50));
    }
    return true;
}

void EngineProcess::signal(int number) const {
    ::kill(pid_, number);
}

RunResult EngineProcess::wait(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    RunResult result;
    if (ended_) {
        result = *ended_;
    } else {
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            read_available(std::chrono::milliseconds(20));
        }
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        ended_ = result;
    }
    // The pipes close when the last writer ends; the engine starts no program that could keep
    // them open, but a test never hangs on it.
    const auto read_end = Clock::now() + std::chrono::seconds(5);
    bool out_open = true;
    bool err_open = true;
    while ((out_open || err_open) && Clock::now() < read_end) {
        read_available(std::chrono::milliseconds(20));
        out_open = out_open && drain(out_fd_, out_);
        err_open = err_open && drain(err_fd_, err_);
    }
    result.out = out_;
    result.err = err_;
    return result;
}

RunResult run_engine(const EngineCopy& copy, const std::vector<std::string>& arguments,
                     const Environment& environment, const RunOptions& options,
                     std::chrono::seconds limit) {
    EngineProcess process(copy, arguments, environment, options);
    return process.wait(limit);
}

bool mount_namespaces_available() {
    static const bool available = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                        ? 0
                        : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return available;
}

}  // namespace velmir::test
