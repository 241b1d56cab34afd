/*
 * Keeps the latest stop source per window label, so that taking a turn stops the wait before it;
 * the waiting side sleeps in steps through pause_unless_stopped and ends when its token is
 * stopped.
 */
#include "wait_turns.hpp"

#include <condition_variable>
#include <utility>

namespace velmir::agent {

std::stop_token WaitTurns::take(std::string_view window) {
    std::stop_source fresh;
    std::stop_source older(std::nostopstate);
    {
        std::lock_guard lock(mutex_);
        // The map's copy shares its stop state with `fresh`, so a later take reaches the token
        // returned here.
        auto [it, added] = turns_.try_emplace(std::string(window), fresh);
        if (!added) older = std::exchange(it->second, fresh);
    }
    // Outside the lock: the older wait's wake-up runs here.
    older.request_stop();
    return fresh.get_token();
}

bool pause_unless_stopped(std::chrono::milliseconds step, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never_notified;
    std::unique_lock lock(mutex);
    (void)never_notified.wait_for(lock, stop, step, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace velmir::agent
