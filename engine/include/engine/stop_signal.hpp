#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace velmir::engine {

// The engine's one stop request (a signal, the service manager, a test). Threads wait on it with
// a time-out and see a stop at once; actions registered here run once, in order, when the stop
// is requested (for instance to wake a poll on an eventfd).
class StopSignal {
  public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request_stop() {
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
            stopped_ = true;
            actions.swap(actions_);
        }
        condition_.notify_all();
        for (auto& action : actions) {
            action();
        }
    }

    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Waits up to `span`; true when stop was requested (before or during the wait).
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> span) {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, span, [this] { return stopped_; });
    }

    // Runs `action` when stop is requested, or at once when it already was.
    void add_stop_action(std::function<void()> action) {
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) {
                actions_.push_back(std::move(action));
                return;
            }
        }
        action();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool stopped_ = false;
    std::vector<std::function<void()>> actions_;
};

}  // namespace velmir::engine
