#pragma once
// A wall clock that shows whatever time the test sets.

#include "platform/wall_clock.hpp"

namespace velmir::test {

class ManualClock final : public platform::WallClock {
  public:
    explicit ManualClock(platform::WallTime now) : now_(now) {}
    platform::WallTime now() const override { return now_; }
    void set(platform::WallTime now) { now_ = now; }

  private:
    platform::WallTime now_;
};

}  // namespace velmir::test
