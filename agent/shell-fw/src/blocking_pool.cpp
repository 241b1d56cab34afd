#include "blocking_pool.hpp"

#include <thread>

namespace velmir::shell_fw {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : shared_(std::make_shared<Shared>()) {
    shared_->max_threads = max_threads == 0 ? 1 : max_threads;
    shared_->idle_time = idle_time;
}

BlockingPool::~BlockingPool() {
    close();
}

void BlockingPool::close() {
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->closed = true;
        shared_->wake.notify_all();
        shared_->gone.wait(lock, [&] { return shared_->threads == shared_->busy; });
        finished.swap(shared_->ended);
        // Those left are busy; they end on their own.
        for (auto& [id, thread] : shared_->live) thread.detach();
        shared_->live.clear();
    }
    for (std::thread& thread : finished) thread.join();
}

void BlockingPool::spawn(std::function<void()> job) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
        finished.swap(shared_->ended);
        // Every idle thread may already be promised to a queued job.
        if (shared_->idle < shared_->jobs.size() && shared_->threads < shared_->max_threads) {
            ++shared_->threads;
            // A thread that cannot be made is a broken invariant of the process: std::thread
            // throws and nothing catches it. Made under the lock, it waits for it before it
            // looks for its own handle.
            std::thread thread(work, shared_);
            if (shared_->closed) {
                thread.detach();
            } else {
                const std::thread::id id = thread.get_id();
                shared_->live.emplace(id, std::move(thread));
            }
        } else {
            shared_->wake.notify_one();
        }
    }
    for (std::thread& thread : finished) thread.join();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

std::size_t BlockingPool::idle_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle;
}

void BlockingPool::work(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->jobs.empty()) {
            ++shared->idle;
            const bool woke = shared->wake.wait_for(
                lock, shared->idle_time, [&] { return !shared->jobs.empty() || shared->closed; });
            --shared->idle;
            if (!woke || shared->jobs.empty()) return leave(*shared);
        }
        std::function<void()> job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        ++shared->busy;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --shared->busy;
    }
}

// Called with the lock held, as the thread's last act in the pool.
void BlockingPool::leave(Shared& shared) {
    --shared.threads;
    const auto own = shared.live.find(std::this_thread::get_id());
    if (own != shared.live.end()) {
        shared.ended.push_back(std::move(own->second));
        shared.live.erase(own);
    }
    shared.gone.notify_all();
}

}  // namespace velmir::shell_fw
