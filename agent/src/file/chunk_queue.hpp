#pragma once
// A bounded queue between two of a run's threads. Either end may close: a closed sending end lets
// the receiver take what is queued and then see the end; a closed receiving end drops (and so
// wipes) what is queued and refuses every later send.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace velmir::agent::file {

template <class T>
class ChunkQueue {
  public:
    explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits for room. False (the item dropped) once the receiving end has closed.
    bool send(T item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return receiver_closed_ || items_.size() < capacity_; });
        if (receiver_closed_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }

    // Waits for an item; none once the sending end has closed and nothing is left.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sender_closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        changed_.notify_all();
        return item;
    }

    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
        changed_.notify_all();
    }

    void close_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_closed_ = true;
            dropped.swap(items_);
            changed_.notify_all();
        }
    }

  private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

}  // namespace velmir::agent::file
