#include "diagnose/helper_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/child_program.hpp"
#include "base/unique_fd.hpp"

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
