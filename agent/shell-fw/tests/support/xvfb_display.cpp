/*
 * Forks an Xvfb server that picks its own display number, reads that number back through a pipe
 * and points this process's environment at it; the destructor ends the server.
 */
#include "xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmir::test {

XvfbDisplay::XvfbDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 3);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only if exec fails: the child's pipe ends close, the parent reads end of file
        // and ok() stays false.
        _exit(127);
    }
    // While the parent held this write end, a dead server would never show as end of file.
    close(fds[1]);
    std::string number;
    // The 20-second limit starts anew for each byte.
    pollfd wait{fds[0], POLLIN, 0};
    // Xvfb writes the display number and a newline once it accepts clients.
    while (pid_ > 0 && poll(&wait, 1, 20000) == 1) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return;
    // Reading "99" and a newline gives ":99".
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    // An X11 session, whatever desktop the tests were started from.
    setenv("XDG_SESSION_TYPE", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child, so no zombie remains.
        waitpid(pid_, &status, 0);
    }
}

void set_desktop_environment(const std::string& home) {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmir-test-bus", 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
}

}  // namespace velmir::test
