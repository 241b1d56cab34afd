#include "assist/assist_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace velmir::agent {
namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AssistStore::AssistStore(std::optional<std::filesystem::path> path, AssistPrefs prefs)
    : path_(std::move(path)), prefs_(normalize_blocked_apps(std::move(prefs))) {}

AssistPrefs AssistStore::prefs() const {
    std::lock_guard lock(prefs_mutex_);
    return prefs_;
}

AssistPrefs AssistStore::update(const std::function<void(AssistPrefs&)>& change) {
    std::lock_guard save(save_mutex_);
    AssistPrefs next = prefs();
    change(next);
    next = normalize_blocked_apps(std::move(next));
    write_file(next);
    std::lock_guard lock(prefs_mutex_);
    prefs_ = next;
    ++generation_;
    return next;
}

void AssistStore::write_file(const AssistPrefs& prefs) const {
    if (!path_) return;
    const std::filesystem::path folder = path_->parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    std::filesystem::path temporary = *path_;
    temporary.replace_extension("json.tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const bool written = write_all(fd, write_assist_prefs(prefs)) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) return;
    if (std::rename(temporary.c_str(), path_->c_str()) != 0) return;
    sync_folder(folder);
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
        applied_ = std::max(applied_, generation);
    }
    applied_changed_.notify_all();
}

bool AssistStore::wait_applied(std::uint64_t generation, std::chrono::milliseconds limit) const {
    std::unique_lock lock(flags_mutex_);
    return applied_changed_.wait_for(lock, limit, [&] { return applied_ >= generation; });
}

}  // namespace velmir::agent
