#include "serve/reply_sender.hpp"

namespace velmir::engine {

ReplySender::~ReplySender() {
    wait();
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReplySender::start(std::span<const std::uint8_t> bytes) {
    {
        const std::lock_guard hold(lock_);
        bytes_ = bytes;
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
    sent_ = true;
    return sent;
}

void ReplySender::serve() {
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return sending_ || stopping_; });
        if (!sending_) return;
        const auto bytes = bytes_;
        hold.unlock();
        const bool sent = io_.write_all(bytes).ok();
        hold.lock();
        sent_ = sent;
        bytes_ = {};
        sending_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmir::engine
