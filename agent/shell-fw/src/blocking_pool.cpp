#include "blocking_pool.hpp"

#include <thread>

namespace velmir::shell_fw {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : shared_(std::make_shared<Shared>()) {
    shared_->max_threads = max_threads == 0 ? 1 : max_threads;
    shared_->idle_time = idle_time;
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->wake.notify_all();
}

void BlockingPool::spawn(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
        // Every idle thread may already be promised to a queued job.
        if (shared_->idle < shared_->jobs.size() && shared_->threads < shared_->max_threads) {
            ++shared_->threads;
            start = true;
        }
    }
    if (start) {
        // A thread that cannot be made is a broken invariant of the process: std::thread throws
        // and nothing catches it.
        std::thread(work, shared_).detach();
    } else {
        shared_->wake.notify_one();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

void BlockingPool::work(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->jobs.empty()) {
            ++shared->idle;
            const bool woke = shared->wake.wait_for(
                lock, shared->idle_time, [&] { return !shared->jobs.empty() || shared->closed; });
            --shared->idle;
            if (!woke || shared->jobs.empty()) {
                --shared->threads;
                return;
            }
        }
        std::function<void()> job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

}  // namespace velmir::shell_fw
