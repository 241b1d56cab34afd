/*
 * Starts a program with pipes on its three standard streams, feeds it input while collecting both
 * outputs, then reaps it and reports how it ended. Writing and reading share one poll loop, so
 * neither side waits for a stream the other is not serving. The parent's copies of the child's
 * ends must be closed before that loop, since the outputs reach their end only when the last
 * writer is gone.
 */
#include "child_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.hpp"

extern char** environ;

namespace velmir::test {
namespace {

struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

// O_CLOEXEC keeps the parent's ends out of the child. With a copy of its own input's write end,
// the child would never see that input end. The copies dup2 makes for 0, 1 and 2 do not carry the
// flag.
PipeEnds make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Makes a single read, so it is called only once poll has reported the descriptor. End of stream
// and error both close it, which is what lets the loop in run_child finish.
void read_some(UniqueFd& from, std::vector<std::uint8_t>& into) {
    std::array<std::uint8_t, 65536> chunk{};
    const ssize_t got = ::read(from.get(), chunk.data(), chunk.size());
    if (got <= 0) {
        from.reset();
        return;
    }
    into.insert(into.end(), chunk.begin(), chunk.begin() + got);
}

}  // namespace

ChildOutcome run_child(const std::string& program, const std::vector<std::uint8_t>& input,
                       const ChildOptions& options) {
    PipeEnds in = make_pipe();
    PipeEnds out = make_pipe();
    PipeEnds err = make_pipe();
    if (options.close_output) {
        out.read.reset();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    // argv points into these strings, so the vector must stay unchanged until the spawn.
    std::vector<std::string> words{program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, zero meaning success.
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    in.read.reset();
    out.write.reset();
    err.write.reset();
    // A program that stops reading must not stop the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    ChildOutcome outcome;
    std::size_t& written = outcome.input_taken;
    // With no input the write branch below never runs, so the end of input has to be signalled
    // here.
    if (input.empty() && !options.keep_input_open) {
        in.write.reset();
    }
    // With 10 bytes of input and a piece of 4, the writes ask for 4, 4 and 2 bytes.
    const std::size_t piece = options.input_piece == 0 ? input.size() : options.input_piece;
    const auto give_up = std::chrono::steady_clock::now() + options.limit;
    bool killed = false;
    while (out.read.valid() || err.read.valid() || (in.write.valid() && written < input.size())) {
        const bool writing = in.write.valid() && written < input.size();
        // poll ignores a negative descriptor, so an input that is finished but kept open does not
        // wake the loop.
        std::array<pollfd, 3> fds{pollfd{writing ? in.write.get() : -1, POLLOUT, 0},
                                  pollfd{out.read.get(), POLLIN, 0},
                                  pollfd{err.read.get(), POLLIN, 0}};
        // The 100 ms cap lets the time limit be checked even when the child is silent.
        const int ready = ::poll(fds.data(), fds.size(), 100);
        // Killing does not leave the loop: what the child had already written is still read until
        // both outputs end.
        if (std::chrono::steady_clock::now() > give_up && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            const ssize_t sent = ::write(in.write.get(), input.data() + written,
                                         std::min(piece, input.size() - written));
            // With SIGPIPE ignored, a child that closed its input shows up here as a failed write.
            if (sent <= 0) {
                outcome.input_broken = true;
                in.write.reset();
            } else if ((written += static_cast<std::size_t>(sent)) == input.size() &&
                       !options.keep_input_open) {
                in.write.reset();
            } else if (options.input_pause.count() > 0) {
                std::this_thread::sleep_for(options.input_pause);
            }
        }
        if (fds[1].revents != 0) {
            read_some(out.read, outcome.out);
        }
        if (fds[2].revents != 0) {
            read_some(err.read, outcome.err);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

std::vector<std::string> output_lines(const ChildOutcome& outcome) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : outcome.out) {
        if (byte != '\n') {
            line += static_cast<char>(byte);
            continue;
        }
        lines.push_back(std::move(line));
        // A moved-from string has unspecified contents, so it is cleared before reuse. The output
        // "a\nb" yields just "a".
        line.clear();
    }
    return lines;
}

}  // namespace velmir::test
