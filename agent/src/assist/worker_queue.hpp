#pragma once
// How other threads wake the assist worker: a message on its queue, which an eventfd makes a
// source of the worker's own main context. Commands and job results travel on channels of their
// own; their message only says "look".

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/unique_fd.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace velmir::agent::assist {

enum class WorkerMessage : std::uint8_t {
    Focus,          // another element took the keyboard focus
    Selection,      // the focused element's selection changed
    Command,        // a command waits on the command channel
    JobDone,        // a job result waits on the result channel
    HotkeyEncrypt,  // Ctrl+Alt+E
    HotkeyDecrypt,  // Ctrl+Alt+D
    Timer,          // the 250 ms tick
    Stop,           // the agent is ending: the worker gives everything back and ends
};

class WorkerQueue {
  public:
    WorkerQueue();
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;
    ~WorkerQueue();

    // Any thread. False only when the queue could not be made (no eventfd).
    bool post(WorkerMessage message);

    // The next message; a focus or selection change takes every later one of its kind with it,
    // so a burst is handled once.
    std::optional<WorkerMessage> take();

    // Calls `handle` for every message taken, on the thread that iterates `context`.
    void attach(GMainContext* context, std::function<void(WorkerMessage)> handle);
    void detach();

    bool valid() const noexcept { return event_fd_.valid(); }

    // The source's callback: takes every queued message.
    static int dispatch(int fd, unsigned condition, void* self);

  private:
    std::mutex mutex_;
    std::deque<WorkerMessage> messages_;
    UniqueFd event_fd_;
    GSource* source_ = nullptr;
    std::function<void(WorkerMessage)> handle_;
};

// An unbounded first-in first-out channel from any number of threads to the worker.
template <class T>
class Channel {
  public:
    void send(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
    }
    std::optional<T> try_take() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

  private:
    std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace velmir::agent::assist
