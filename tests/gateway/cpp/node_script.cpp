/*
 * Runs a Node.js script as a child process and talks to it over two pipes, one JSON document per
 * line. The constructor spawns the child and blocks until its first line arrives; each command
 * then writes one line and reads one back, so replies pair with requests by order alone. The
 * destructor closes the child's input, waits for it to exit and kills it if it lingers.
 */
#include "node_script.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace velmir::test {
namespace {

constexpr int kReplyTimeoutMs = 30'000;

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::string node_program() {
    return VELMIR_NODE;
}

std::string test_peer_dir() {
    return std::string{VELMIR_SOURCE_DIR} + "/tests/gateway";
}

NodeScript::NodeScript(const std::string& script, const std::vector<std::string>& arguments) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the parent's ends out of this child and later ones; a stray copy of the
    // write end would stop a peer from seeing its input end. The dup2 copies below lose the flag
    // and survive the exec.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    const std::string node = node_program();
    const std::string path = test_peer_dir() + "/" + script;
    std::vector<const char*> argv{node.c_str(), path.c_str()};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
    // Once the parent drops the child's ends, a dead peer shows up as end of file in read_line,
    // not as a full timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (spawned != 0) {
        pid_ = -1;
        close_fd(to_child_);
        close_fd(from_child_);
        throw std::runtime_error("cannot start " + script);
    }
    first_line_ = nlohmann::json::parse(read_line());
}

NodeScript::~NodeScript() {
    close_fd(to_child_);  // the peer exits when its input ends
    if (pid_ > 0) {
        // Up to 100 polls 20 ms apart give the peer about two seconds to exit; the blocking
        // waitpid after SIGKILL leaves no zombie.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20'000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    close_fd(from_child_);
}

std::string NodeScript::read_line() {
    for (;;) {
        // One read may bring half a line or several, so bytes after the newline stay in pending_
        // for the next call.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd entry{from_child_, POLLIN, 0};
        const int ready = poll(&entry, 1, kReplyTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char chunk[4096];
        // Timeout, error and end of file all become n <= 0. The 30 seconds apply to each wait, not
        // the whole line.
        const ssize_t n = ready > 0 ? ::read(from_child_, chunk, sizeof chunk) : -1;
        if (n <= 0) {
            throw std::runtime_error("the test peer did not answer");
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

nlohmann::json NodeScript::command(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(to_child_, line.data() + sent, line.size() - sent);
        if (n <= 0) {
            throw std::runtime_error("the test peer is gone");
        }
        sent += static_cast<std::size_t>(n);
    }
    auto reply = nlohmann::json::parse(read_line());
    // A reply without "ok" counts as a refusal.
    if (!reply.value("ok", false)) {
        throw std::runtime_error("test peer refused: " + reply.dump());
    }
    return reply;
}

}  // namespace velmir::test
