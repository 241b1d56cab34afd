#pragma once
// Runs a program with its standard streams on pipes, as a browser runs its native host: the test's
// bytes on standard input (closed after them), both outputs collected until the program ends.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmir::test {

struct ChildOutcome {
    int exit_status = -1;  // -1 when a signal ended it
    int signal = 0;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> err;
};

struct ChildOptions {
    std::vector<std::string> arguments;  // after the program's own name
    // Standard output is a pipe whose reading end is closed before the program starts.
    bool close_output = false;
    // Killed when it runs longer (the outcome then shows the signal).
    std::chrono::milliseconds limit{60'000};
};

ChildOutcome run_child(const std::string& program, const std::vector<std::uint8_t>& input,
                       const ChildOptions& options = {});

// Standard output's complete lines, without their line feeds (a last line without one is left
// out, as a program cut off mid-line did not finish it).
std::vector<std::string> output_lines(const ChildOutcome& outcome);

}  // namespace velmir::test
