#pragma once
// Sends a connection's chunk batch replies on a thread of their own, so that the next batch is
// received and turned while the last reply is still going out.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "ipc-pipe/pipe_io.hpp"

namespace velmir::engine {

class ReplySender {
  public:
    // Sends go through `io` while its owner receives on it: a send uses none of the state a
    // receive changes (the frame's first byte, the expected sender).
    explicit ReplySender(ipc_pipe::PipeIo& io) : io_(io) {}
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    // Waits for the send in flight, then stops the thread.
    ~ReplySender();

    // Starts sending `bytes`, which must stay untouched until wait() returned. Only one send is
    // in flight: call wait() first.
    void start(std::span<const std::uint8_t> bytes);

    // Waits until the send in flight (if any) returned: whether it went out whole.
    bool wait();

  private:
    void serve();

    ipc_pipe::PipeIo& io_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::span<const std::uint8_t> bytes_;
    bool sending_ = false;
    bool sent_ = true;
    bool stopping_ = false;
    std::thread thread_;  // started with the first send
};

}  // namespace velmir::engine
