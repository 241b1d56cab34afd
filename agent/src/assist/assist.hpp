#pragma once
// Desktop Assist's one shared record, managed by the app before any window exists: the store and
// the way to the worker. Commands reach it through the app handle (app.state<Assist>()).

#include <functional>
#include <memory>
#include <mutex>

#include "assist/assist_store.hpp"
#include "shell-fw/app.hpp"

namespace velmir::agent {

class Assist {
  public:
    explicit Assist(std::shared_ptr<AssistStore> store) : store_(std::move(store)) {}

    AssistStore& store() const noexcept { return *store_; }
    const std::shared_ptr<AssistStore>& shared_store() const noexcept { return store_; }

    // Set-up connects the worker once it reported its start: `prefs_changed` queues the
    // worker's re-reading of the preferences and never blocks. Until then (and for good when the
    // worker never started) the notices are dropped, and false says so.
    void connect_worker(std::function<void()> prefs_changed) {
        std::lock_guard lock(mutex_);
        prefs_changed_ = std::move(prefs_changed);
    }
    bool notify_prefs_changed() const {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            notify = prefs_changed_;
        }
        if (!notify) return false;
        notify();
        return true;
    }

  private:
    std::shared_ptr<AssistStore> store_;
    mutable std::mutex mutex_;
    std::function<void()> prefs_changed_;
};

}  // namespace velmir::agent
