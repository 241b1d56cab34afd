#pragma once
// The signals that ask the engine to stop (interrupt, terminate, hang-up) are blocked in every
// thread and taken by one thread of their own, which hands each to the engine; no signal handler
// ever runs inside the engine's other threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/unique_fd.hpp"

namespace velmir::platform {

enum class ShutdownSignal : std::uint8_t { Interrupt, Terminate, HangUp };

class ShutdownSignalWatcher {
  public:
    using Handler = std::function<void(ShutdownSignal)>;

    // Blocks the three signals in the calling thread, so that every thread it starts later has
    // them blocked too, and starts the thread that calls `handler` for each one that arrives.
    // Call it before any other thread starts. None when the watching thread cannot be set up;
    // the signals are then left as they were.
    static std::unique_ptr<ShutdownSignalWatcher> start(Handler handler);

    // Ends the watching thread. The signals stay blocked: one that comes later waits unseen
    // until the process ends.
    ~ShutdownSignalWatcher();
    ShutdownSignalWatcher(const ShutdownSignalWatcher&) = delete;
    ShutdownSignalWatcher& operator=(const ShutdownSignalWatcher&) = delete;

  private:
    ShutdownSignalWatcher(UniqueFd signal_fd, UniqueFd wake_fd, Handler handler);
    void watch();

    UniqueFd signal_fd_;
    UniqueFd wake_fd_;
    Handler handler_;
    std::thread thread_;
};

// A write to a pipe or socket whose reader is gone fails with EPIPE, where by default the signal
// it raises would end the process: a closed standard error or a caller that hung up never stops
// the engine.
void ignore_broken_pipes();

}  // namespace velmir::platform
