#include "platform/monotonic_clock.hpp"

namespace velmir::platform {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
  public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& system_monotonic_clock() {
    // Never destroyed: detached threads may still ask it while the process's statics go away.
    static const auto* const clock = new SystemMonotonicClock;
    return *clock;
}

}  // namespace velmir::platform
