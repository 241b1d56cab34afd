#include "platform/wall_clock.hpp"

namespace velmir::platform {
namespace {

class SystemWallClock final : public WallClock {
  public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const WallClock& system_wall_clock() {
    static const SystemWallClock clock;
    return clock;
}

std::optional<std::uint64_t> unix_seconds(WallTime time) {
    if (time.time_since_epoch().count() <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

}  // namespace velmir::platform
