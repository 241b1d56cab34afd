/*
 * Hands one reply at a time from the calling thread to a sending thread. start() stores the pieces
 * and sets sending_, serve() sends them and clears it, and wait() sleeps until then. lock_ guards
 * these fields, and changed_ signals in both directions.
 */
#include "serve/reply_sender.hpp"

#include <algorithm>

namespace velmir::engine {

ReplySender::~ReplySender() {
    // Lets serve() finish a reply first, so that stopping_ finds it idle.
    wait();
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReplySender::start(std::span<const std::span<const std::uint8_t>> pieces,
                        ipc_pipe::FrameBuffer* wipe_after) {
    {
        const std::lock_guard hold(lock_);
        piece_count_ = std::min(pieces.size(), pieces_.size());
        std::copy_n(pieces.begin(), piece_count_, pieces_.begin());
        wipe_after_ = wipe_after;
        sending_ = true;
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { serve(); });
    }
    changed_.notify_all();
}

bool ReplySender::wait() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return !sending_; });
    const bool sent = sent_;
    // Reset, so that a failure is reported by one wait() only and a wait with nothing sent gives
    // true.
    sent_ = true;
    return sent;
}

void ReplySender::serve() {
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return sending_ || stopping_; });
        if (!sending_) return;
        const std::span<const std::span<const std::uint8_t>> pieces(pieces_.data(), piece_count_);
        ipc_pipe::FrameBuffer* const wipe_after = wipe_after_;
        // Unlocked because the send can block. The span still points into pieces_, so start() must
        // not run before wait() returned.
        hold.unlock();
        const bool sent = io_.write_all(pieces).ok();
        // The connection is over: the thread waiting for the client's next request would
        // otherwise learn it only at that wait's deadline.
        if (!sent) io_.stop_receiving();
        if (wipe_after != nullptr) wipe_after->wipe();
        hold.lock();
        sent_ = sent;
        piece_count_ = 0;
        wipe_after_ = nullptr;
        sending_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmir::engine
