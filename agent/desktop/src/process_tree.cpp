/*
 * Tells whether one process descends from another, using the parent ids in /proc. A query is
 * answered from a single cached entry, one root with the set of its descendants, while that entry
 * is fresh enough; otherwise the reader builds a new set and the entry is replaced. The root
 * itself is not in the set that process_tree_of builds.
 */
#include "desktop/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/unique_fd.hpp"
#include "platform/peer_process.hpp"

namespace velmir::desktop {
namespace {

using std::chrono::seconds;

// A pid missing from the tree may belong to a child started since the scan, so a no goes stale
// sooner than a yes.
constexpr seconds kFoundTrusted{5};
constexpr seconds kMissingTrusted{1};

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

std::optional<pid_t> parent_of(int proc, const char* pid_name) {
    const std::string path = std::string(pid_name) + "/stat";
    UniqueFd stat(openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC));
    // A process may end between being listed and being read here; it is then left out of the
    // table.
    if (!stat.valid()) return std::nullopt;
    char line[1024];
    const ssize_t got = read(stat.get(), line, sizeof line);
    if (got <= 0) return std::nullopt;
    const auto parsed = platform::parse_process_stat({line, static_cast<std::size_t>(got)});
    if (!parsed) return std::nullopt;
    return parsed->parent;
}

}  // namespace

std::set<pid_t> process_tree_of(pid_t root) {
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc) return {};
    // The whole table first, then whole passes over it until one adds nothing: a child may be
    // listed before its parent.
    std::map<pid_t, pid_t> parents;
    while (const dirent* entry = readdir(proc.get())) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        const auto [at, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only a name that is a number to its last character is a process: "123" passes, "12a"
        // stops at the a, "self" fails at once.
        if (error != std::errc{} || at != name.data() + name.size()) continue;
        if (const auto parent = parent_of(dirfd(proc.get()), entry->d_name)) {
            parents.emplace(pid, *parent);
        }
    }
    std::set<pid_t> tree;
    // With root 10, parent of 30, and 30 the parent of 20, the first pass skips 20 and adds 30,
    // the second adds 20, and the third adds nothing and ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (pid == 0 || pid == root || tree.contains(pid)) continue;
            if (parent == root || tree.contains(parent)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    return tree;
}

ProcessTreeCache::ProcessTreeCache(Now now, Reader reader)
    : now_(std::move(now)), reader_(std::move(reader)) {}

bool ProcessTreeCache::descends_from(pid_t root, pid_t pid) {
    const auto now = now_();
    if (entry_ && entry_->root == root) {
        // A clock that went back counts as fresh.
        const auto age =
            now < entry_->taken ? std::chrono::steady_clock::duration::zero() : now - entry_->taken;
        const bool found = entry_->tree.contains(pid);
        // At an age of 2 seconds a pid in the tree is answered from the entry, while a missing one
        // causes a new scan.
        if (age < (found ? kFoundTrusted : kMissingTrusted)) return found;
    }
    entry_ = Entry{now, root, reader_(root)};
    return entry_->tree.contains(pid);
}

}  // namespace velmir::desktop
