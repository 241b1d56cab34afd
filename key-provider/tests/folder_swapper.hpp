#pragma once
// Whoever owns an ancestor of the data folder can exchange it with another folder at any moment
// (renameat2 RENAME_EXCHANGE). A thread that does so without pause while the code under test
// runs, and where each folder ended up afterwards.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

namespace velmir::test {

inline ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class FolderSwapper {
  public:
    // Returns once the first exchange is done, or once exchanging turned out impossible.
    FolderSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] { run(); });
        while (swaps_.load() == 0 && !cannot_swap_.load()) std::this_thread::yield();
    }
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;
    ~FolderSwapper() { stop(); }

    // False when this file system cannot exchange the two folders.
    bool swapping() const { return !cannot_swap_.load(); }

    // Stops the exchanges and gives their number.
    int stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return swaps_.load();
    }

  private:
    void run() {
        while (!stop_.load()) {
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
                swaps_.fetch_add(1);
            } else if (errno != ENOENT) {
                // A name missing for a moment (moved aside by the code under test) is retried.
                cannot_swap_.store(true);
                return;
            }
        }
    }

    std::string a_;
    std::string b_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cannot_swap_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

}  // namespace velmir::test
