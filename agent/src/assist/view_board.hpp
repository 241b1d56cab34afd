#pragma once
// The popup's current view with its version, and the wake word its long polls wait on: the
// worker publishes, the page's `assist_wait` calls read. Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <utility>

#include "assist/assist_view.hpp"

namespace velmir::agent::assist {

class ViewBoard {
  public:
    // A version no publication ever reaches: a wait for it returns at once.
    static constexpr std::uint64_t kNoVersion = UINT64_MAX;
    static constexpr std::chrono::seconds kWaitLimit{20};

    // Replaces the view, adds one to the version and the wake word, wakes every waiter.
    void publish(AssistView view);
    // A copy of the current view.
    AssistView read() const;
    std::uint64_t version() const;
    ViewKind kind() const;

    // Returns as soon as the version differs from `seen`, or after `limit` or once `stop` is asked
    // with the version unchanged; the view is a copy.
    std::pair<std::uint64_t, AssistView> wait(std::uint64_t seen,
                                              std::chrono::milliseconds limit = kWaitLimit,
                                              std::stop_token stop = {}) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any woken_;
    std::uint64_t version_ = 0;
    std::uint32_t wake_word_ = 0;
    AssistView view_ = view::Hidden{};
};

}  // namespace velmir::agent::assist
