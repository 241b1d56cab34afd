#include <stdlib.h>
#include <systemd/sd-daemon.h>

#include <string>

#include "platform/service_notifier.hpp"

namespace velmir::platform {
namespace {

std::string extend_timeout(std::chrono::milliseconds wait_hint) {
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(wait_hint);
    return "EXTEND_TIMEOUT_USEC=" + std::to_string(microseconds.count());
}

void notify(const std::string& state) noexcept {
    // A report that cannot be sent is dropped; the manager's own time-outs then decide.
    (void)sd_notify(0, state.c_str());
}

class SystemdNotifier final : public ServiceNotifier {
  public:
    void starting(std::chrono::milliseconds wait_hint) noexcept override {
        try {
            notify(extend_timeout(wait_hint));
        } catch (...) {
        }
    }
    void running() noexcept override { (void)sd_notify(0, "READY=1"); }
    void stopping(std::chrono::milliseconds wait_hint) noexcept override {
        try {
            notify("STOPPING=1\n" + extend_timeout(wait_hint));
        } catch (...) {
        }
    }
};

}  // namespace

bool started_by_service_manager() {
    const char* socket = ::getenv("NOTIFY_SOCKET");
    return socket != nullptr && socket[0] != '\0';
}

std::unique_ptr<ServiceNotifier> make_service_notifier() {
    return std::make_unique<SystemdNotifier>();
}

}  // namespace velmir::platform
