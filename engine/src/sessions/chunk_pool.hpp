#pragma once
// A few threads kept for the life of the process that seal or open the chunks of one batch side
// by side. One batch uses them at a time; a batch that finds them busy runs on its own thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmir::engine {

class ChunkPool {
  public:
    // `helpers` threads besides each caller.
    explicit ChunkPool(std::size_t helpers);
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool();

    // Runs work(i) once for every i below `count`, the calling thread taking its share, and
    // returns when every one has returned. `work` must not throw.
    void run(std::size_t count, const std::function<void(std::size_t)>& work);

  private:
    void serve();

    std::mutex run_lock_;  // held by the batch that has the helpers
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

// The engine's pool: three helpers, so that a batch runs on four cores at most.
ChunkPool& chunk_pool();

}  // namespace velmir::engine
