#pragma once
// The process at the other end of a local socket, as the kernel reports it: its ids, that it is
// the very process that connected and still lives, the path of the program it runs and that
// program's file. Everything is read through one handle on that process's /proc folder, so a
// process that ends and whose id is taken by another is never confused with it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace velmir::platform {

enum class PeerFailure : std::uint8_t {
    QueryFailed,        // the kernel did not answer a question about the process
    GoneOrChanged,      // it started after the connection was accepted, or has ended
    ProgramUnreadable,  // its program file cannot be opened
};

// CLOCK_BOOTTIME now, in nanoseconds: the clock process start times are counted on.
std::uint64_t boottime_now_ns();

class PeerProcess {
  public:
    // The process that connected `socket_fd` (a connected AF_UNIX stream socket), which must have
    // started no later than `accepted_at_ns` (CLOCK_BOOTTIME, read right after accept), not have
    // ended, and still belong to the account that connected: a process of another account that
    // took its id, or one that changed its account since, is GoneOrChanged.
    static Result<PeerProcess, PeerFailure> of_socket(int socket_fd, std::uint64_t accepted_at_ns);

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }

    // The absolute path of the program it runs, as the kernel names it (a program whose file was
    // removed or replaced since it started is named with " (deleted)" added).
    Result<std::string, PeerFailure> program_path() const;

    // Opens, read-only, the very file the process runs, whatever its path names now.
    Result<UniqueFd, PeerFailure> open_program() const;

    // The same process still lives: not ended, not a zombie, with the start time first read.
    Result<void, PeerFailure> check_alive() const;

  private:
    PeerProcess(UniqueFd proc_folder, pid_t pid, uid_t uid, unsigned long long start_ticks)
        : proc_folder_(std::move(proc_folder)), pid_(pid), uid_(uid), start_ticks_(start_ticks) {}

    UniqueFd proc_folder_;
    pid_t pid_;
    uid_t uid_;
    unsigned long long start_ticks_;  // clock ticks after boot
};

// Reads a /proc/<pid>/stat line: its state letter, start time (clock ticks after boot) and parent
// process. None when the line is not one.
struct ProcessStat {
    char state;
    unsigned long long start_ticks;
    pid_t parent = 0;
};
std::optional<ProcessStat> parse_process_stat(std::string_view line) noexcept;

}  // namespace velmir::platform
