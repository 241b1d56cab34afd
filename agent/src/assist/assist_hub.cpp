#include "assist/assist_hub.hpp"

#include <atomic>
#include <cstdint>

namespace velmir::agent::assist {

AssistHub::AssistHub(std::shared_ptr<AssistStore> store)
    : store_(std::move(store)), prefs_(store_prefs(store_)) {}

void AssistHub::fill_slot(std::shared_ptr<Channel<AssistCommand>> commands,
                          std::weak_ptr<WorkerQueue> queue) {
    std::lock_guard lock(slot_mutex_);
    commands_ = std::move(commands);
    queue_ = std::move(queue);
}

void AssistHub::send(AssistCommand command) {
    std::lock_guard lock(slot_mutex_);
    if (!commands_) return;
    auto queue = queue_.lock();
    if (!queue) return;
    commands_->send(std::move(command));
    queue->post(WorkerMessage::Command);
}

void AssistHub::keep_thread(std::thread worker, std::weak_ptr<WorkerQueue> queue) {
    std::lock_guard lock(slot_mutex_);
    thread_ = std::move(worker);
    queue_ = std::move(queue);
}

void AssistHub::stop_worker() {
    std::thread worker;
    {
        std::lock_guard lock(slot_mutex_);
        if (auto queue = queue_.lock()) queue->post(WorkerMessage::Stop);
        worker = std::move(thread_);
    }
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

void AssistHub::connect_worker() {
    std::lock_guard lock(slot_mutex_);
    worker_connected_ = true;
}

bool AssistHub::notify_prefs_changed() {
    {
        std::lock_guard lock(slot_mutex_);
        if (!worker_connected_) return false;
    }
    send(AssistCommand{AssistCommandKind::PrefsChanged, {}});
    return true;
}

namespace {

class StorePrefs : public AssistPrefsPort {
  public:
    explicit StorePrefs(std::shared_ptr<AssistStore> store) : store_(std::move(store)) {}
    WorkerPrefs prefs() override {
        AssistStore::Stamped saved = store_->stamped_prefs();
        last_read_ = saved.generation;
        return {saved.prefs.enabled, saved.prefs.copy_fallback,
                std::move(saved.prefs.blocked_apps)};
    }
    void block_program(const std::string& name) override { (void)store_->block_app(name); }
    void disable() override { (void)store_->disable(); }
    void set_running(bool running) override { store_->set_running(running); }
    void set_shortcuts(bool shortcuts) override { store_->set_shortcuts(shortcuts); }
    void prefs_applied() override { store_->note_applied(last_read_); }

  private:
    std::shared_ptr<AssistStore> store_;
    std::atomic<std::uint64_t> last_read_{0};  // the generation of the preferences last read
};

}  // namespace

std::shared_ptr<AssistPrefsPort> store_prefs(std::shared_ptr<AssistStore> store) {
    return std::make_shared<StorePrefs>(std::move(store));
}

}  // namespace velmir::agent::assist
