/*
 * Hands messages from posting threads to one handler on the thread that iterates a GLib main
 * context. A post stores the message in a mutex-guarded deque, then raises an eventfd; the
 * attached source sees it readable and drains the deque through the handler. The source and
 * handler, unlike the deque, are touched without the lock.
 */
#include "assist/worker_queue.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace velmir::agent::assist {

WorkerQueue::WorkerQueue() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The source goes before the descriptor it watches.
WorkerQueue::~WorkerQueue() {
    detach();
}

bool WorkerQueue::post(WorkerMessage message) {
    if (!event_fd_.valid()) return false;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    // Written after the push: the other way round, the reader could clear the counter, find the
    // deque empty and sleep on the message.
    const std::uint64_t one = 1;
    // A full counter still wakes the reader; nothing is lost since the deque holds the message.
    (void)!write(event_fd_.get(), &one, sizeof one);
    return true;
}

std::optional<WorkerMessage> WorkerQueue::take() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    const WorkerMessage message = messages_.front();
    messages_.pop_front();
    // Queued Focus, Command, Focus, Timer comes out as Focus, Command, Timer; other kinds keep
    // their repeats.
    if (message == WorkerMessage::Focus || message == WorkerMessage::Selection) {
        messages_.erase(std::remove(messages_.begin(), messages_.end(), message), messages_.end());
    }
    return message;
}

static gboolean on_ready(gint fd, GIOCondition condition, gpointer self) {
    return WorkerQueue::dispatch(fd, condition, self);
}

int WorkerQueue::dispatch(int fd, unsigned /*condition*/, void* self) {
    // Reading before the loop resets the counter, so a post made during the loop leaves the
    // descriptor readable again.
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
    auto* queue = static_cast<WorkerQueue*>(self);
    while (auto message = queue->take()) queue->handle_(*message);
    return G_SOURCE_CONTINUE;
}

void WorkerQueue::attach(GMainContext* context, std::function<void(WorkerMessage)> handle) {
    detach();
    handle_ = std::move(handle);
    if (!event_fd_.valid()) return;
    source_ = g_unix_fd_source_new(event_fd_.get(), G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(on_ready), this, nullptr);
    g_source_attach(source_, context);
}

void WorkerQueue::detach() {
    if (source_ == nullptr) return;
    // Destroying takes the source off its context; the unref drops the reference held since its
    // creation.
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
}

}  // namespace velmir::agent::assist
