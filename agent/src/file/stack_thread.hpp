#pragma once
// A thread with a stack of a chosen size, for the stages of a run: the system's default of
// 8 MiB per thread is more than they need.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace velmir::agent::file {

inline constexpr std::size_t kStageStack = 2 * 1024 * 1024;

class StackThread {
  public:
    StackThread() = default;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    ~StackThread() { join(); }

    // False when the thread could not be started; `body` has not run then.
    bool start(std::function<void()> body, std::size_t stack = kStageStack);
    void join();

  private:
    std::unique_ptr<std::function<void()>> body_;
    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace velmir::agent::file
