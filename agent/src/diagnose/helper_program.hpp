#pragma once
// Running one of the system's own programs for the diagnosis: started by its absolute path (never
// looked up in PATH or the working folder), no input, its output and error captured, and ended
// with SIGKILL when it has not finished within its time limit, so a hung helper can never hold
// the diagnosis.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmir::agent::diagnose {

struct HelperRun {
    // The exit code when the program started and exited by itself within the limit; none when it
    // could not start, was killed by a signal or ran out of time.
    std::optional<int> exit_code;
    std::string output;  // standard output, up to kMaxHelperOutput bytes
    bool output_cut = false;
};

// Beyond this the output is dropped; a helper should never write that much.
inline constexpr std::size_t kMaxHelperOutput = 16 * 1024 * 1024;

// Runs `program` (an absolute path; anything else does not start) with `arguments` after its
// name, and reads its standard output and error until both end and it exits, as long as the
// `limit` has not passed. After it, the program's whole process group is killed and the program
// reaped before this returns.
HelperRun run_helper(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit);

}  // namespace velmir::agent::diagnose
