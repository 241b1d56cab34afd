#include "platform/monotonic_clock.hpp"

namespace velmir::platform {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
  public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& system_monotonic_clock() {
    static const SystemMonotonicClock clock;
    return clock;
}

}  // namespace velmir::platform
