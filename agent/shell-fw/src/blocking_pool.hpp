#pragma once
// Threads for jobs that wait (on the engine, the network, a long poll). The pool grows while every
// thread is busy, so a job that waits twenty seconds never holds up one that answers at once;
// threads that stay idle end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmir::shell_fw {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t max_threads = 256,
                          std::chrono::milliseconds idle_time = std::chrono::seconds(10));
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // As close().
    ~BlockingPool();

    void spawn(std::function<void()> job);
    std::size_t thread_count() const;
    // Threads waiting for a job.
    std::size_t idle_count() const;

    // Idle threads end, and close returns once they have ended, their thread-local state (a
    // library's per-thread error state among it) freed: the process may then end without a
    // thread of the pool ending under it. Threads still busy finish their job and the queue on
    // their own; nothing waits for them. Jobs spawned later each get a thread of their own.
    void close();

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::size_t threads = 0;
        std::size_t idle = 0;
        std::size_t busy = 0;
        // Threads of the pool by id until they leave; then their handles wait in `ended` for
        // the next spawn or close to join them.
        std::unordered_map<std::thread::id, std::thread> live;
        std::vector<std::thread> ended;
        std::condition_variable gone;
        std::size_t max_threads;
        std::chrono::milliseconds idle_time;
        bool closed = false;
    };
    static void work(const std::shared_ptr<Shared>& shared);
    static void leave(Shared& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmir::shell_fw
