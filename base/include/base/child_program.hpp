#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velmir {

enum class StartError : std::uint8_t {
    NotAbsolute,  // the program was not named by an absolute path: no search is ever made
    Failed,       // it could not be started (missing, not runnable, out of resources)
};

// What a started program gets besides its arguments; by default what the caller has.
struct ProgramSetup {
    bool null_input = false;  // standard input from /dev/null instead of the caller's
    int output = -1;          // standard output onto this descriptor (-1: the caller's)
    int error = -1;           // standard error onto this descriptor (-1: the caller's)
    // A process group of its own, so that a kill of the group reaches whatever it starts, and
    // the signals as a fresh program expects them (none blocked, none ignored).
    bool own_group = false;
    // No signal blocked in the child, whatever the starting thread holds back for itself.
    bool no_blocked_signals = false;
    // Descriptors the program expects at fixed numbers: each `from` is placed at `at` there.
    // A `from` above every `at` keeps a placement from clearing close-on-exec on the caller's
    // own descriptor.
    struct Placed {
        int from;
        int at;
    };
    std::vector<Placed> placed;
    // NAME=value entries over the caller's environment: each replaces the caller's variable of
    // that name, or joins the others.
    std::vector<std::string> environment;
};

// Starts `program` (an absolute path, taken as it stands) with `arguments` after its name and
// the caller's environment with the setup's entries over it; the child's id. The caller reaps it.
Result<pid_t, StartError> start_program(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const ProgramSetup& setup = {});

// Waits for the child to end, through interruptions: its exit code, or none when it ended by a
// signal or could not be waited for.
std::optional<int> wait_for_program(pid_t pid);

// Collects the child's end on a thread of its own, for a program that may outlive its caller's
// interest (an opener that lives as long as the window it opens), so that no zombie stays behind.
void reap_when_done(pid_t pid);

}  // namespace velmir
