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

namespace velmir::shell_fw {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t max_threads = 256,
                          std::chrono::milliseconds idle_time = std::chrono::seconds(10));
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Threads still busy finish their job on their own; nothing waits for them.
    ~BlockingPool();

    void spawn(std::function<void()> job);
    std::size_t thread_count() const;

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::size_t threads = 0;
        std::size_t idle = 0;
        std::size_t max_threads;
        std::chrono::milliseconds idle_time;
        bool closed = false;
    };
    static void work(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmir::shell_fw
