#include "assist/assist_hub.hpp"

#include <algorithm>

namespace velmir::agent::assist {

void AssistHub::fill_slot(std::shared_ptr<Channel<AssistCommand>> commands,
                          std::weak_ptr<WorkerQueue> queue) {
    std::lock_guard lock(slot_mutex_);
    commands_ = std::move(commands);
    queue_ = std::move(queue);
}

bool AssistHub::has_worker() const {
    std::lock_guard lock(slot_mutex_);
    return commands_ != nullptr;
}

void AssistHub::send(AssistCommand command) {
    std::lock_guard lock(slot_mutex_);
    if (!commands_) return;
    auto queue = queue_.lock();
    if (!queue) return;
    commands_->send(std::move(command));
    queue->post(WorkerMessage::Command);
}

WorkerPrefs MemoryPrefs::prefs() {
    std::lock_guard lock(mutex_);
    return prefs_;
}

void MemoryPrefs::set(WorkerPrefs prefs) {
    std::lock_guard lock(mutex_);
    prefs_ = std::move(prefs);
}

void MemoryPrefs::block_program(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& list = prefs_.blocked_apps;
    if (std::find(list.begin(), list.end(), name) == list.end() && list.size() < 64)
        list.push_back(name);
}

void MemoryPrefs::disable() {
    std::lock_guard lock(mutex_);
    prefs_.enabled = false;
}

void MemoryPrefs::set_running(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
}

void MemoryPrefs::set_shortcuts(bool shortcuts) {
    std::lock_guard lock(mutex_);
    shortcuts_ = shortcuts;
}

bool MemoryPrefs::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool MemoryPrefs::shortcuts() const {
    std::lock_guard lock(mutex_);
    return shortcuts_;
}

}  // namespace velmir::agent::assist
