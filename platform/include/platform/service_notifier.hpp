#pragma once
// Reports to the service manager that started the engine: still starting, serving, stopping.
// The manager learns of the end from the exit status itself.

#include <chrono>
#include <memory>

namespace velmir::platform {

class ServiceNotifier {
  public:
    virtual ~ServiceNotifier() = default;
    // Each report is best effort: a report that cannot be sent is dropped.
    // Start-up goes on; allow it this much longer.
    virtual void starting(std::chrono::milliseconds wait_hint) noexcept = 0;
    // The engine serves.
    virtual void running() noexcept = 0;
    // The engine is stopping; allow it this much longer.
    virtual void stopping(std::chrono::milliseconds wait_hint) noexcept = 0;
};

// Whether a service manager started this process and listens for its reports (systemd names its
// notification socket in NOTIFY_SOCKET).
bool started_by_service_manager();

// Reports through the notification socket of the service manager.
std::unique_ptr<ServiceNotifier> make_service_notifier();

}  // namespace velmir::platform
