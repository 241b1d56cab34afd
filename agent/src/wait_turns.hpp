#pragma once
// The long polls' rule: at most one wait of a kind is pending per window. Each wait held a pool
// thread for up to 20 s, so a page that asked again and again (hundreds of times) held hundreds
// of threads and kept every other command of every window waiting for one. A new wait takes its
// window's turn, and the wait it took it from ends at once, answering as at the end of its time:
// nothing new, which the page's loop already reads as a reason to ask again.

#include <chrono>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmir::agent {

class WaitTurns {
  public:
    WaitTurns() = default;
    WaitTurns(const WaitTurns&) = delete;
    WaitTurns& operator=(const WaitTurns&) = delete;

    // The turn of a new wait from the window of this label: its token is asked to stop as soon as
    // another wait from the same window takes the turn.
    std::stop_token take(std::string_view window);

  private:
    std::mutex mutex_;
    std::map<std::string, std::stop_source, std::less<>> turns_;
};

// Waits `step`, or less when `stop` is asked first; true when the whole step went by.
bool pause_unless_stopped(std::chrono::milliseconds step, const std::stop_token& stop);

}  // namespace velmir::agent
