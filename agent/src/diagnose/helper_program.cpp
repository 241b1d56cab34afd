#include "diagnose/helper_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/unique_fd.hpp"

extern char** environ;

namespace velmir::agent::diagnose {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::optional<Pipe> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // No input, the two pipes for output and error, a process group of its own (so that a kill
    // reaches whatever it started) and the signals as a fresh program expects them.
    bool prepare(int out_fd, int err_fd) {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        return ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                  0) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO) == 0 &&
               ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
               ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP |
                                                            POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

// Reads what is there; false once the pipe has ended or failed.
bool drain(int fd, HelperRun& run, bool keep) {
    std::array<char, 65536> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    if (keep) {
        const auto count = static_cast<std::size_t>(n);
        if (run.output.size() + count > kMaxHelperOutput) {
            run.output_cut = true;
        } else {
            run.output.append(buffer.data(), count);
        }
    }
    return true;
}

void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

HelperRun run_helper(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit) {
    HelperRun run;
    if (!program.starts_with('/')) return run;
    auto out = make_pipe();
    auto err = make_pipe();
    if (!out || !err) return run;

    SpawnSetup setup;
    if (!setup.prepare(out->write.get(), err->write.get())) return run;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const Clock::time_point deadline = Clock::now() + limit;
    pid_t pid = -1;
    // posix_spawn, never posix_spawnp: the path is taken as it stands.
    if (::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                      environ) != 0) {
        return run;
    }
    out->write.reset();
    err->write.reset();

    std::array<pollfd, 2> fds{pollfd{out->read.get(), POLLIN, 0},
                              pollfd{err->read.get(), POLLIN, 0}};
    bool out_open = true;
    bool err_open = true;
    while ((out_open || err_open) && Clock::now() < deadline) {
        fds[0].fd = out_open ? out->read.get() : -1;
        fds[1].fd = err_open ? err->read.get() : -1;
        const int ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (out_open && fds[0].revents != 0) out_open = drain(out->read.get(), run, true);
        if (err_open && fds[1].revents != 0) err_open = drain(err->read.get(), run, false);
    }

    // Both outputs ended: the program is exiting; wait for it as long as the limit allows.
    int status = 0;
    pid_t reaped = 0;
    while (!out_open && !err_open) {
        reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped != 0 && !(reaped < 0 && errno == EINTR)) break;
        if (Clock::now() >= deadline) break;
        ::poll(nullptr, 0, std::min(remaining_ms(deadline), 10));
    }
    if (reaped == pid) {
        if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
        return run;
    }
    kill_and_reap(pid);
    return run;
}

}  // namespace velmir::agent::diagnose
