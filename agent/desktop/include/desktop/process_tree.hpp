#pragma once
// Which processes descend from a program: a program may show the text of a child process it
// runs (a browser's content process) in its own window.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

namespace velmir::desktop {

// Every process that descends from root: its children, theirs, and so on; root itself never.
// Empty when the process table cannot be read.
std::set<pid_t> process_tree_of(pid_t root);

// Whether a process descends from a root, from one remembered process tree: an answer found in
// it is trusted for 5 s, an absence for 1 s, then the tree is read again. Used on one thread.
class ProcessTreeCache {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    using Reader = std::function<std::set<pid_t>(pid_t)>;

    explicit ProcessTreeCache(Now now = std::chrono::steady_clock::now,
                              Reader reader = process_tree_of);

    bool descends_from(pid_t root, pid_t pid);

  private:
    struct Entry {
        std::chrono::steady_clock::time_point taken;
        pid_t root;
        std::set<pid_t> tree;
    };
    Now now_;
    Reader reader_;
    std::optional<Entry> entry_;
};

}  // namespace velmir::desktop
