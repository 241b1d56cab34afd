#pragma once

#include <mutex>

namespace velmir::agent {

// A value that commands fill and empty from any thread, under a lock of its own.
template <class T>
class Slot {
  public:
    template <class F>
    auto with(F action) {
        std::lock_guard lock(mutex_);
        return action(value_);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace velmir::agent
