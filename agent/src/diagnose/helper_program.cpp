#include "diagnose/helper_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "base/child_program.hpp"
#include "base/unique_fd.hpp"
#include "base/wait_ready.hpp"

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

// The program's wait status once it has exited, waited for until the deadline (and looked at once
// more then); none when it still runs or cannot be waited for.
std::optional<int> exit_status(pid_t pid, Clock::time_point deadline) {
    // Readable once the program has exited. Through syscall: this C library's header declares
    // pidfd_open without C linkage.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.valid()) static_cast<void>(wait_ready(process.get(), POLLIN, deadline));
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) return std::nullopt;
    return status;
}

void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    static_cast<void>(wait_for_program(pid));
}

}  // namespace

HelperRun run_helper(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit) {
    HelperRun run;
    if (!program.starts_with('/')) return run;
    auto out = make_pipe();
    auto err = make_pipe();
    if (!out || !err) return run;

    // No input, the two pipes for output and error, and a process group of its own so that a
    // kill reaches whatever it started.
    ProgramSetup setup;
    setup.null_input = true;
    setup.output = out->write.get();
    setup.error = err->write.get();
    setup.own_group = true;

    const Clock::time_point deadline = Clock::now() + limit;
    const auto started = start_program(program, arguments, setup);
    if (!started) return run;
    const pid_t pid = *started;
    out->write.reset();
    err->write.reset();

    std::array<pollfd, 2> fds{pollfd{out->read.get(), POLLIN, 0},
                              pollfd{err->read.get(), POLLIN, 0}};
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        fds[0].fd = out_open ? out->read.get() : -1;
        fds[1].fd = err_open ? err->read.get() : -1;
        if (wait_ready(fds, deadline) != WaitOutcome::Ready) break;
        if (out_open && fds[0].revents != 0) out_open = drain(out->read.get(), run, true);
        if (err_open && fds[1].revents != 0) err_open = drain(err->read.get(), run, false);
    }

    // Both outputs ended: the program is exiting; wait for it as long as the limit allows.
    if (!out_open && !err_open) {
        if (const auto status = exit_status(pid, deadline)) {
            if (WIFEXITED(*status)) run.exit_code = WEXITSTATUS(*status);
            return run;
        }
    }
    kill_and_reap(pid);
    return run;
}

}  // namespace velmir::agent::diagnose
