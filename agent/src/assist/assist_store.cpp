/*
 * Keeps the preferences and the status flags in memory under separate locks and saves each change
 * to the file. update copies, changes, normalizes, writes, stores and then calls the listener, all
 * under save_mutex_; block_app and disable go through it. Readers take only prefs_mutex_, so a
 * slow file write does not hold them up. A reader of stamped_prefs reports the generation it acted
 * on to note_applied, which wakes those in wait_applied.
 */
#include "assist/assist_store.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/private_files.hpp"

namespace velmir::agent::assist {

AssistStore::AssistStore(std::optional<std::filesystem::path> path, AssistPrefs prefs)
    : path_(std::move(path)), prefs_(normalize_blocked_apps(std::move(prefs))) {}

AssistPrefs AssistStore::prefs() const {
    std::lock_guard lock(prefs_mutex_);
    return prefs_;
}

AssistPrefs AssistStore::update(const std::function<void(AssistPrefs&)>& change) {
    // Taken before prefs_mutex_, which prefs() locks in turn. `change` and the listener run while
    // this lock is held, and it is not recursive: calling update or on_change from either would
    // deadlock.
    std::lock_guard save(save_mutex_);
    const AssistPrefs before = prefs();
    AssistPrefs next = before;
    change(next);
    next = normalize_blocked_apps(std::move(next));
    write_file(next);
    {
        std::lock_guard lock(prefs_mutex_);
        prefs_ = next;
        // Raised under the same lock as the copy, so stamped_prefs cannot pair new preferences
        // with an old number. It rises even when the change left every value as it was.
        ++generation_;
    }
    if (listener_) listener_(before, next);
    return next;
}

void AssistStore::on_change(ChangeListener listener) {
    std::lock_guard save(save_mutex_);
    listener_ = std::move(listener);
}

void AssistStore::write_file(const AssistPrefs& prefs) const {
    if (!path_) return;
    std::error_code error;
    std::filesystem::create_directories(path_->parent_path(), error);
    if (error) return;
    // Through a temporary file of a new, unguessable name: a link planted at a name the writer
    // could be foreseen to use would have this write land in the link's target.
    const std::string text = write_assist_prefs(prefs);
    (void)platform::write_file_replacing(
        path_->string(),
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

AssistPrefs AssistStore::block_app(std::string_view name) {
    return update([&](AssistPrefs& prefs) { prefs.blocked_apps.emplace_back(name); });
}

AssistPrefs AssistStore::disable() {
    return update([](AssistPrefs& prefs) { prefs.enabled = false; });
}

void AssistStore::set_running(bool running) {
    std::lock_guard lock(flags_mutex_);
    flags_.running = running;
}

void AssistStore::set_shortcuts(bool shortcuts) {
    std::lock_guard lock(flags_mutex_);
    flags_.shortcuts = shortcuts;
}

void AssistStore::set_unsupported() {
    std::lock_guard lock(flags_mutex_);
    flags_ = AssistFlags{false, false, false};
}

AssistFlags AssistStore::flags() const {
    std::lock_guard lock(flags_mutex_);
    return flags_;
}

AssistStore::Stamped AssistStore::stamped_prefs() const {
    std::lock_guard lock(prefs_mutex_);
    return {prefs_, generation_};
}

std::uint64_t AssistStore::generation() const {
    std::lock_guard lock(prefs_mutex_);
    return generation_;
}

void AssistStore::note_applied(std::uint64_t generation) {
    {
        std::lock_guard lock(flags_mutex_);
        // The mark never goes back: after generation 5, a late report of 3 leaves it at 5.
        applied_ = std::max(applied_, generation);
    }
    applied_changed_.notify_all();
}

bool AssistStore::wait_applied(std::uint64_t generation, std::chrono::milliseconds limit) const {
    std::unique_lock lock(flags_mutex_);
    // The condition is tested before sleeping, so a generation applied earlier returns true at
    // once.
    return applied_changed_.wait_for(lock, limit, [&] { return applied_ >= generation; });
}

}  // namespace velmir::agent::assist
