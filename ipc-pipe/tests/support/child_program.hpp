#pragma once
// Runs a program with its standard streams on pipes, as a browser runs its native host: the test's
// bytes on standard input (closed after them), both outputs collected until the program ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmir::test {

struct ChildOutcome {
    int exit_status = -1;  // -1 when a signal ended it
    int signal = 0;
    // How much of the input the program took, and whether a write to it failed before the end
    // (the program closed its input early), as a browser's write breaks.
    std::size_t input_taken = 0;
    bool input_broken = false;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> err;
};

struct ChildOptions {
    std::vector<std::string> arguments;  // after the program's own name
    // Standard output is a pipe whose reading end is closed before the program starts.
    bool close_output = false;
    // The input goes in writes of at most this many bytes (0: as much as the pipe takes), with
    // this pause after each, as a writer that produces it bit by bit.
    std::size_t input_piece = 0;
    std::chrono::microseconds input_pause{0};
    // Standard input stays open after the input, until the program ends, as a writer that stalls.
    bool keep_input_open = false;
    // Killed when it runs longer (the outcome then shows the signal).
    std::chrono::milliseconds limit{60'000};
};

ChildOutcome run_child(const std::string& program, const std::vector<std::uint8_t>& input,
                       const ChildOptions& options = {});

// Standard output's complete lines, without their line feeds (a last line without one is left
// out, as a program cut off mid-line did not finish it).
std::vector<std::string> output_lines(const ChildOutcome& outcome);

}  // namespace velmir::test
