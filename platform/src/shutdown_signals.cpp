#include "platform/shutdown_signals.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmir::platform {
namespace {

sigset_t shutdown_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

std::unique_ptr<ShutdownSignalWatcher> ShutdownSignalWatcher::start(Handler handler) {
    const sigset_t set = shutdown_signal_set();
    sigset_t earlier;
    if (::pthread_sigmask(SIG_BLOCK, &set, &earlier) != 0) return nullptr;
    const int signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_fd < 0 || wake_fd < 0) {
        if (signal_fd >= 0) ::close(signal_fd);
        if (wake_fd >= 0) ::close(wake_fd);
        ::pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
        return nullptr;
    }
    return std::unique_ptr<ShutdownSignalWatcher>(
        new ShutdownSignalWatcher(signal_fd, wake_fd, std::move(handler)));
}

ShutdownSignalWatcher::ShutdownSignalWatcher(int signal_fd, int wake_fd, Handler handler)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {
    thread_ = std::thread([this] { watch(); });
}

ShutdownSignalWatcher::~ShutdownSignalWatcher() {
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(signal_fd_);
    ::close(wake_fd_);
}

void ShutdownSignalWatcher::watch() {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        signalfd_siginfo info{};
        while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
                case SIGINT:
                    handler_(ShutdownSignal::Interrupt);
                    break;
                case SIGTERM:
                    handler_(ShutdownSignal::Terminate);
                    break;
                case SIGHUP:
                    handler_(ShutdownSignal::HangUp);
                    break;
                default:
                    break;
            }
        }
    }
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace velmir::platform
