/*
 * Starts a child program with posix_spawn and collects its exit code. start_program turns the
 * caller's setup into spawn actions and attributes through SpawnSetup, builds the argument and
 * environment arrays as pointers into strings that others own, and gives back the pid. That pid
 * then goes to either wait_for_program or reap_when_done, not both; an ended child that nobody
 * waits for stays a zombie.
 */
#include "base/child_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

extern char** environ;

namespace velmir {
namespace {

// Owns the two spawn records. Each init can fail on its own, so a flag for each tells the
// destructor which ones to destroy, and prepare refuses to work unless both are ready.
class SpawnSetup {
  public:
    SpawnSetup() {
        actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ready_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSetup() {
        if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child carries out the file actions in the order they are added here. A placed entry
    // whose `from` is 1 therefore copies the output already put there, not the parent's.
    bool prepare(const ProgramSetup& setup) {
        if (!actions_ready_ || !attributes_ready_) return false;
        if (setup.null_input && ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO,
                                                                   "/dev/null", O_RDONLY, 0) != 0) {
            return false;
        }
        // A negative descriptor adds no action, so the child keeps the stream it inherits.
        if (setup.output >= 0 &&
            ::posix_spawn_file_actions_adddup2(&actions_, setup.output, STDOUT_FILENO) != 0) {
            return false;
        }
        if (setup.error >= 0 &&
            ::posix_spawn_file_actions_adddup2(&actions_, setup.error, STDERR_FILENO) != 0) {
            return false;
        }
        for (const ProgramSetup::Placed& placed : setup.placed) {
            if (::posix_spawn_file_actions_adddup2(&actions_, placed.from, placed.at) != 0) {
                return false;
            }
        }
        // setflags replaces the whole flag set, so only one of the two helpers may run.
        // start_fresh also clears the signal mask, so it covers no_blocked_signals.
        if (setup.own_group) return start_fresh();
        if (setup.no_blocked_signals) return unblock_signals();
        return true;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    // The empty mask takes effect only through the flag; without it the child would inherit the
    // calling thread's blocked signals.
    bool unblock_signals() {
        sigset_t none;
        sigemptyset(&none);
        return ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK) == 0;
    }

    bool start_fresh() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The action of these two signals cannot be changed, so they are left out of the set to be
        // reset.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // Group 0 puts the child in a new process group whose id is its own pid, so a signal to
        // that group reaches the child and its descendants that stay in it, but not the parent.
        return ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
               ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP |
                                                            POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF) == 0;
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

// The caller's environment with `over` laid over it: an entry of `over` takes the place of the
// caller's variable of the same name. The pointers stay valid while `over` and environ do.
std::vector<char*> environment_with(const std::vector<std::string>& over) {
    // For an entry without '=', find gives npos and the whole entry counts as the name.
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<char*> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = name_of(*entry);
        bool replaced = false;
        for (const std::string& mine : over) replaced = replaced || name_of(mine) == name;
        // With "LANG=C" in `over`, the caller's "LANG=..." is dropped here and the new entry is
        // added below, so the name does not appear twice.
        if (!replaced) entries.push_back(*entry);
    }
    for (const std::string& mine : over) entries.push_back(const_cast<char*>(mine.c_str()));
    entries.push_back(nullptr);
    return entries;
}

}  // namespace

Result<pid_t, StartError> start_program(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const ProgramSetup& setup) {
    if (!program.starts_with('/')) return StartError::NotAbsolute;
    SpawnSetup spawn;
    if (!spawn.prepare(setup)) return StartError::Failed;
    std::vector<char*> argv;
    // Two more than the arguments: the program's path as argv[0] and the null that ends the array.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> environment;
    // An empty setup.environment means the child inherits the caller's variables, not that it gets
    // none. A built array holds at least its closing null, so emptiness can tell the two cases
    // apart below.
    if (!setup.environment.empty()) environment = environment_with(setup.environment);
    pid_t pid = -1;
    // posix_spawn, never posix_spawnp: the path is taken as it stands.
    if (::posix_spawn(&pid, program.c_str(), spawn.actions(), spawn.attributes(), argv.data(),
                      environment.empty() ? environ : environment.data()) != 0) {
        return StartError::Failed;
    }
    return pid;
}

// Gives the code of a child that exited by itself, such as 3 after exit(3). A child ended by a
// signal and a failed wait both give nullopt.
std::optional<int> wait_for_program(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) break;
        // A signal handler in this process can interrupt the wait while the child still runs, so
        // only other errors end the loop.
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// The detached thread holds just a copy of the pid and needs nothing of the caller's to stay
// alive. The caller must not use the pid afterwards, as the system may reuse it once the child is
// reaped.
void reap_when_done(pid_t pid) {
    std::thread([pid] { static_cast<void>(wait_for_program(pid)); }).detach();
}

}  // namespace velmir
