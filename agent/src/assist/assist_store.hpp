#pragma once
// The state every part of Desktop Assist shares: the preferences (in memory and in
// "assist.json") and the worker's status flags. Any thread may use it.
//
// Every change of the preferences goes through update(), which holds one lock from the copy of
// the current preferences through the change, the write of a temporary file, its rename and the
// store in memory: two writers at once (the Settings page, the Dock's watcher, the worker's
// block-app) can neither mix their bytes in the file nor undo each other's change.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "assist/assist_prefs.hpp"

namespace velmir::agent::assist {

struct AssistFlags {
    bool running = false;    // the worker is up and listening to the desktop
    bool shortcuts = false;  // both hotkeys are registered
    bool supported = true;   // false: a desktop the worker cannot serve (a Wayland session)
};

class AssistStore {
  public:
    // `prefs` as load_assist_prefs gave them for `path`; no path: nothing is read or written.
    AssistStore(std::optional<std::filesystem::path> path, AssistPrefs prefs);
    AssistStore(const AssistStore&) = delete;
    AssistStore& operator=(const AssistStore&) = delete;

    const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

    // A copy of the current preferences.
    AssistPrefs prefs() const;
    // The same, with the number of changes made before it.
    struct Stamped {
        AssistPrefs prefs;
        std::uint64_t generation = 0;
    };
    Stamped stamped_prefs() const;
    std::uint64_t generation() const;
    // Changes a copy of the current preferences, normalizes it, writes the file (failures are
    // silent: the change holds in memory all the same) and stores it; gives what was stored.
    AssistPrefs update(const std::function<void(AssistPrefs&)>& change);

    // Called by every change of the preferences, on the changing thread, with what they were and
    // what they are now, in the order the changes were made. It must neither block nor change
    // them. One listener; a later one replaces it.
    using ChangeListener = std::function<void(const AssistPrefs& before, const AssistPrefs& after)>;
    void on_change(ChangeListener listener);

    // What the worker changes.
    // Appends a program's name to the block list (normalized, no repeats, at most 64).
    AssistPrefs block_app(std::string_view name);
    // Turns Desktop Assist off.
    AssistPrefs disable();
    void set_running(bool running);
    void set_shortcuts(bool shortcuts);
    // The desktop is one the worker cannot serve: it is not started, and says so.
    void set_unsupported();
    AssistFlags flags() const;

    // The worker has acted on the preferences of this generation. A change waits for its own
    // generation so that its answer shows the flags the worker set for it, however long the
    // worker took under load; an application of older preferences does not end the wait.
    void note_applied(std::uint64_t generation);
    // True once `generation` or a later one was applied; false when `limit` went by first.
    bool wait_applied(std::uint64_t generation, std::chrono::milliseconds limit) const;

  private:
    void write_file(const AssistPrefs& prefs) const;

    const std::optional<std::filesystem::path> path_;
    std::mutex save_mutex_;           // one writer at a time, across the file's write
    ChangeListener listener_;         // under save_mutex_
    mutable std::mutex prefs_mutex_;  // the in-memory copy, held only to copy it
    AssistPrefs prefs_;
    std::uint64_t generation_ = 0;  // under prefs_mutex_
    mutable std::mutex flags_mutex_;
    mutable std::condition_variable applied_changed_;
    AssistFlags flags_;
    std::uint64_t applied_ = 0;  // the latest generation the worker applied, under flags_mutex_
};

}  // namespace velmir::agent::assist
