/*
 * Spawns a program with pipes as its standard input and output, then writes to it, reads from it
 * under a deadline and collects its exit status. The calls read_frame and read_line are built on
 * read_exactly, which takes no more than it was asked for, so nothing is held back between calls
 * and they can be mixed. The shared status_ is set once wait_exit has reaped the child, and from
 * then on signal and the destructor leave the process id alone.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace velmir::test {
namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative time as waiting without end.
int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::string& error_file) {
    // A write to a child that has ended fails instead of ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps just these two ends
    // and not the test's.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2,
                                     error_file.empty() ? "/dev/null" : error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The child has its own copies by now. If the test kept from_child[1] open, reading the output
    // would never report its end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (started != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, to_child[1], from_child[0]));
}

ChildProcess::~ChildProcess() {
    // A child that was not reaped still holds its process id, even when it has ended, so the kill
    // cannot reach another process.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    close_input();
    ::close(output_);
}

bool ChildProcess::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(input_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // A pipe may take only part of the bytes, so the rest goes round again.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

void ChildProcess::close_input() {
    if (input_ >= 0) ::close(input_);
    // The -1 keeps a second call, such as the destructor's, from closing a descriptor number that
    // was reused since.
    input_ = -1;
}

std::optional<Bytes> ChildProcess::read_exactly(std::size_t size, Milliseconds within) {
    const auto deadline = Clock::now() + within;
    Bytes bytes(size);
    std::size_t have = 0;
    while (have < size) {
        pollfd ready{output_, POLLIN, 0};
        // One deadline covers all the rounds, so a child that trickles bytes cannot stretch the
        // wait.
        if (::poll(&ready, 1, milliseconds_left(deadline)) <= 0) return std::nullopt;
        const ssize_t got = ::read(output_, bytes.data() + have, size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        have += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<Bytes> ChildProcess::read_frame(Milliseconds within) {
    const auto deadline = Clock::now() + within;
    auto head = read_exactly(4, within);
    if (!head) return std::nullopt;
    // The length has its lowest byte first: 05 01 00 00 is 5 + 256 = 261.
    const std::size_t length =
        static_cast<std::size_t>((*head)[0]) | static_cast<std::size_t>((*head)[1]) << 8U |
        static_cast<std::size_t>((*head)[2]) << 16U | static_cast<std::size_t>((*head)[3]) << 24U;
    auto body = read_exactly(length, Milliseconds(milliseconds_left(deadline)));
    if (!body) return std::nullopt;
    head->insert(head->end(), body->begin(), body->end());
    return head;
}

std::optional<std::string> ChildProcess::read_line(Milliseconds within) {
    const auto deadline = Clock::now() + within;
    std::string line;
    for (;;) {
        auto byte = read_exactly(1, Milliseconds(milliseconds_left(deadline)));
        if (!byte) return std::nullopt;
        // Output that ends without a line feed gives none, and the part already read is dropped.
        if ((*byte)[0] == '\n') return line;
        line.push_back(static_cast<char>((*byte)[0]));
    }
}

bool ChildProcess::output_ends_within(Milliseconds within) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) <= 0) return false;
    char byte = 0;
    // The end of output also wakes poll, and read then gives 0. A byte that was waiting is
    // consumed and gives false.
    return ::read(output_, &byte, 1) == 0;
}

void ChildProcess::signal(int number) {
    if (!status_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::wait_exit(Milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // An exit with 3 gives 3, and an end by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(Milliseconds(5));
    }
    return status_;
}

}  // namespace velmir::test
