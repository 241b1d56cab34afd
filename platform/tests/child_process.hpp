#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test process itself:
// protections that cannot be undone, blocked signals, another mount namespace. The child writes
// what it found wrong to a pipe; an empty report means all held.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace velmir::test {

inline std::string run_in_child(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(report[0]);
        const std::string found = body();
        std::size_t done = 0;
        while (done < found.size()) {
            const ssize_t n = ::write(report[1], found.data() + done, found.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string found;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) {
        found.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) found += "child ended by signal " + std::to_string(WTERMSIG(status));
    return found;
}

}  // namespace velmir::test
