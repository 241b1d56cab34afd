#include "gateway/pending_item_id.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace velmir::engine {

PendingItemId::PendingItemId(Work work) : work_(std::move(work)) {
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), kItemIdThreadName);
            id_ = work_();
        });
    } catch (const std::system_error&) {
        // Left for get(): the id costs the same there, only later.
    }
}

// Dropped unused (the operation failed first): the thread is waited for, its id discarded.
PendingItemId::~PendingItemId() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

const std::optional<std::string>& PendingItemId::get() {
    if (!done_) {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        } else if (work_) {
            id_ = work_();
        }
    }
    return id_;
}

}  // namespace velmir::engine
