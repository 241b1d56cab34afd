#include "desktop/process_tree.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A child that starts a grandchild; both sleep until the object ends. The grandchild's pid comes
// back through a pipe.
class ProcessFamily {
  public:
    ProcessFamily() {
        int report[2];
        EXPECT_EQ(pipe(report), 0);
        child_ = fork();
        if (child_ == 0) {
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
                _exit(127);
            }
            (void)!write(report[1], &grandchild, sizeof grandchild);
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(report[1]);
        EXPECT_EQ(read(report[0], &grandchild_, sizeof grandchild_),
                  static_cast<ssize_t>(sizeof grandchild_));
        close(report[0]);
    }
    ~ProcessFamily() {
        kill(grandchild_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    pid_t child() const { return child_; }
    pid_t grandchild() const { return grandchild_; }

  private:
    pid_t child_ = -1;
    pid_t grandchild_ = -1;
};

TEST(ProcessTree, HoldsEveryDescendantAndNeverTheRoot) {
    ProcessFamily family;
    const auto mine = process_tree_of(getpid());
    EXPECT_TRUE(mine.contains(family.child()));
    EXPECT_TRUE(mine.contains(family.grandchild()));
    EXPECT_FALSE(mine.contains(getpid()));
    EXPECT_FALSE(mine.contains(getppid()));

    const auto childs = process_tree_of(family.child());
    EXPECT_EQ(childs, std::set<pid_t>{family.grandchild()});
    EXPECT_TRUE(process_tree_of(family.grandchild()).empty());
}

TEST(ProcessTree, TheCacheTrustsAFindFiveSecondsAndAnAbsenceOneSecond) {
    Time now{};
    int reads = 0;
    std::set<pid_t> tree = {20, 21};
    ProcessTreeCache cache([&] { return now; },
                           [&](pid_t root) {
                               ++reads;
                               return root == 10 ? tree : std::set<pid_t>{};
                           });
    const struct {
        std::chrono::milliseconds at;
        pid_t root;
        pid_t pid;
        bool descends;
        int reads;
    } steps[] = {
        {0ms, 10, 20, true, 1},       // first question: the tree is read
        {4999ms, 10, 21, true, 1},    // a find, still fresh
        {4999ms, 10, 30, false, 2},   // an absence after 1 s: read again (30 is still absent)
        {5500ms, 10, 30, false, 2},   // that absence is fresh
        {9998ms, 10, 20, true, 2},    // the find of the tree read at 4999 ms is fresh
        {10000ms, 10, 20, true, 3},   // and stale 5 s after that read
        {10000ms, 11, 20, false, 4},  // another root is another tree
        {9000ms, 11, 20, false, 4},   // a clock that went back counts as fresh
    };
    for (const auto& step : steps) {
        now = Time{} + step.at;
        if (step.at == 5500ms) tree.insert(30);  // appears, but the absence is still trusted
        EXPECT_EQ(cache.descends_from(step.root, step.pid), step.descends) << step.at.count();
        EXPECT_EQ(reads, step.reads) << step.at.count();
    }
}

}  // namespace
}  // namespace velmir::desktop
