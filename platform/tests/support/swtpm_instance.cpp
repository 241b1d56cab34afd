#include "swtpm_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace velmir::test {
namespace {

constexpr const char* kSwtpm = "/usr/bin/swtpm";

// A listening loopback socket on `port` (0: any free port), or -1.
int listen_on(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // A port given up by a simulator that stopped may still hold its closed connections.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

unsigned short bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

bool accepts_connection(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

}  // namespace

SwtpmInstance::SwtpmInstance() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (try_start()) {
            return;
        }
    }
    throw std::runtime_error("swtpm did not start");
}

// The swtpm TCTI uses the command port and the control port right after it. The control socket
// is bound here and handed over listening; the command port is checked free and bound by the
// simulator itself, which takes its command socket only by port. Losing that port to another
// program in between makes the simulator exit, and the caller tries another pair.
bool SwtpmInstance::try_start() {
    const int control = listen_on(0);
    const unsigned short control_port = control >= 0 ? bound_port(control) : 0;
    const int probe =
        control_port > 1024 ? listen_on(static_cast<unsigned short>(control_port - 1)) : -1;
    if (probe < 0) {
        if (control >= 0) {
            ::close(control);
        }
        return false;
    }
    ::close(probe);
    port_ = static_cast<unsigned short>(control_port - 1);
    return start_on(control);
}

// Starts the simulator on port_ with the given listening control socket, which it takes over.
bool SwtpmInstance::start_on(int control) {
    const std::string state_arg = "dir=" + state_.path().string();
    const std::string server_arg = "type=tcp,port=" + std::to_string(port_) + ",bindaddr=127.0.0.1";
    const std::string control_arg = "type=tcp,fd=" + std::to_string(control);
    const std::string log_arg = "file=" + (state_.path() / "log").string();
    std::vector<const char*> argv = {kSwtpm,
                                     "socket",
                                     "--tpm2",
                                     "--tpmstate",
                                     state_arg.c_str(),
                                     "--server",
                                     server_arg.c_str(),
                                     "--ctrl",
                                     control_arg.c_str(),
                                     "--log",
                                     log_arg.c_str(),
                                     "--flags",
                                     "not-need-init,startup-clear",
                                     nullptr};
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test process that dies without its destructors takes its simulator along.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
            ::_exit(127);
        }
        ::fcntl(control, F_SETFD, 0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::execv(kSwtpm, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(control);
    if (pid_ < 0) {
        return false;
    }
    // Ready once the command port accepts a connection; gone if the simulator exited.
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
        if (accepts_connection(port_)) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        ::usleep(10000);
    }
    stop();
    return false;
}

// The ports given up may be taken meanwhile as the local end of another program's connection, a
// passing use on a machine running many tests at once: tried again until they are free.
void SwtpmInstance::restart() {
    stop();
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 100) {
        const int control = listen_on(static_cast<unsigned short>(port_ + 1));
        if (control >= 0 && start_on(control)) {
            return;
        }
        ::usleep(100000);
    }
    throw std::runtime_error("swtpm did not start again on its ports");
}

void SwtpmInstance::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

SwtpmInstance::~SwtpmInstance() {
    stop();
}

std::string SwtpmInstance::tcti() const {
    return "swtpm:host=127.0.0.1,port=" + std::to_string(port_);
}

std::string unreachable_tcti() {
    const int fd = listen_on(0);
    const unsigned short port = bound_port(fd);
    ::close(fd);
    return "swtpm:host=127.0.0.1,port=" + std::to_string(port);
}

}  // namespace velmir::test
