/*
 * Holds the current view under one mutex and lets readers wait for a version other than the one
 * they last saw. Each publication raises the version, even if the view is equal.
 */
#include "assist/view_board.hpp"

namespace velmir::agent::assist {

void ViewBoard::publish(AssistView view) {
    // Declared outside the locked block, so the replaced view is destroyed after the mutex is
    // released.
    AssistView old;
    {
        std::lock_guard lock(mutex_);
        ++version_;
        old = std::exchange(view_, std::move(view));
        ++wake_word_;
    }
    woken_.notify_all();
}

AssistView ViewBoard::read() const {
    std::lock_guard lock(mutex_);
    return view_;
}

std::uint64_t ViewBoard::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

ViewKind ViewBoard::kind() const {
    std::lock_guard lock(mutex_);
    return kind_of(view_);
}

std::pair<std::uint64_t, AssistView> ViewBoard::wait(std::uint64_t seen,
                                                     std::chrono::milliseconds limit,
                                                     std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The wake word is read under the lock, so a publication between two checks always wakes.
    while (version_ == seen) {
        const std::uint32_t word = wake_word_;
        // False means the deadline passed or a stop was requested; the caller then gets the
        // version it already had.
        if (!woken_.wait_until(lock, stop, deadline, [&] { return wake_word_ != word; })) break;
    }
    return {version_, view_};
}

}  // namespace velmir::agent::assist
