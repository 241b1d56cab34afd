#pragma once
// Sends a connection's chunk batch replies on a thread of their own, so that the next batch is
// received and turned while the last reply is still going out. A plaintext reply's room is wiped
// there too, right after its send: the wipe of megabytes stays off the thread that receives.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "files/chunk_answers.hpp"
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

    // Starts sending `pieces` (at most kMaxBatchReplyPieces), whose bytes must stay untouched
    // until wait() returned; `wipe_after`, when given, is wiped once the send returned, whether
    // it went out whole or not. A send that fails ends the connection's receiving too. Only one
    // send is in flight: call wait() first.
    void start(std::span<const std::span<const std::uint8_t>> pieces,
               ipc_pipe::FrameBuffer* wipe_after);

    // Waits until the send in flight (if any) returned and its room was wiped: whether it went
    // out whole.
    bool wait();

  private:
    void serve();

    ipc_pipe::PipeIo& io_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::array<std::span<const std::uint8_t>, kMaxBatchReplyPieces> pieces_{};
    std::size_t piece_count_ = 0;
    ipc_pipe::FrameBuffer* wipe_after_ = nullptr;
    bool sending_ = false;
    bool sent_ = true;
    bool stopping_ = false;
    std::thread thread_;  // started with the first send
};

}  // namespace velmir::engine
