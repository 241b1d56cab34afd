/*
 * Shares the indices of one batch between the calling thread and the helpers. When the helpers are
 * free, run sets the batch's state under lock_ and wakes them; each thread then takes the next
 * index under lock_, works on it unlocked and counts it off pending_, and run returns once that is
 * zero.
 */
#include "sessions/chunk_pool.hpp"

namespace velmir::engine {

ChunkPool::ChunkPool(std::size_t helpers) {
    helpers_.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { serve(); });
}

ChunkPool::~ChunkPool() {
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& helper : helpers_) helper.join();
}

void ChunkPool::serve() {
    std::unique_lock hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || (work_ != nullptr && next_ < count_); });
        if (stopping_) return;
        const std::size_t i = next_++;
        // Copied under the lock. The function outlives the unlocked call because this index still
        // counts in pending_, which run waits on.
        const auto* work = work_;
        hold.unlock();
        (*work)(i);
        hold.lock();
        if (--pending_ == 0) finished_.notify_all();
    }
}

void ChunkPool::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::unique_lock busy(run_lock_, std::try_to_lock);
    if (!busy || count < 2 || helpers_.empty()) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::unique_lock hold(lock_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    pending_ = count;
    hold.unlock();
    wake_.notify_all();
    hold.lock();
    while (next_ < count_) {
        const std::size_t i = next_++;
        hold.unlock();
        work(i);
        hold.lock();
        --pending_;
    }
    // Every index is taken; the helpers' last ones may still run.
    finished_.wait(hold, [this] { return pending_ == 0; });
    // The function belongs to run's caller and may be gone after the return.
    work_ = nullptr;
}

ChunkPool& chunk_pool() {
    static ChunkPool pool(3);
    return pool;
}

}  // namespace velmir::engine
