#include "platform/shutdown_signals.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

#include "base/wait_ready.hpp"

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
    UniqueFd signal_fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signal_fd.valid() || !wake_fd.valid()) {
        ::pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
        return nullptr;
    }
    return std::unique_ptr<ShutdownSignalWatcher>(
        new ShutdownSignalWatcher(std::move(signal_fd), std::move(wake_fd), std::move(handler)));
}

ShutdownSignalWatcher::ShutdownSignalWatcher(UniqueFd signal_fd, UniqueFd wake_fd, Handler handler)
    : signal_fd_(std::move(signal_fd)), wake_fd_(std::move(wake_fd)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { watch(); });
}

ShutdownSignalWatcher::~ShutdownSignalWatcher() {
    const std::uint64_t one = 1;
    while (::write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void ShutdownSignalWatcher::watch() {
    pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    while (true) {
        if (wait_ready(fds, std::nullopt) != WaitOutcome::Ready) return;
        if ((fds[1].revents & POLLIN) != 0) return;
        signalfd_siginfo info{};
        while (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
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
