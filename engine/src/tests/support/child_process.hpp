#pragma once
// A program the test starts and talks to: its standard input and output are pipes of the test,
// its standard error goes to a file (or is dropped). Killed and reaped when the test lets go.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmir::test {

using Bytes = std::vector<std::uint8_t>;
using Milliseconds = std::chrono::milliseconds;

class ChildProcess {
  public:
    // None when the program cannot be started. `error_file` empty: standard error is dropped.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const std::string& error_file = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    bool write(std::span<const std::uint8_t> bytes);
    void close_input();

    // Exactly `size` bytes of standard output within the time; none on its end or a time-out.
    std::optional<Bytes> read_exactly(std::size_t size, Milliseconds within);
    // One frame (the length and its payload); none on the end of output or a time-out.
    std::optional<Bytes> read_frame(Milliseconds within);
    // One line of standard output, without its line feed.
    std::optional<std::string> read_line(Milliseconds within);
    // Whether standard output ends, with nothing more on it, within the time.
    bool output_ends_within(Milliseconds within);

    void signal(int number);
    // The exit status (or 128 + the signal that ended it) within the time; none when it runs on.
    std::optional<int> wait_exit(Milliseconds within);

  private:
    ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

    pid_t pid_;
    int input_;
    int output_;
    std::optional<int> status_;
};

}  // namespace velmir::test
