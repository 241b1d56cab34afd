#pragma once
// The engine program's command line: eight command words, four options with a value, two flags,
// and the usage text that every usage error repeats.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmir::engine_main {

enum class EngineCommand : std::uint8_t {
    Status,
    Init,
    Reset,
    Config,
    Version,
    Help,
    Serve,
    Service
};

struct EngineCommandLine {
    EngineCommand command = EngineCommand::Help;
    bool yes = false;  // --yes / -y, for reset alone
    bool dev = false;  // --dev, for serve alone
    // Present but empty is possible ("--suite=").
    std::optional<std::string> data_dir;
    std::optional<std::string> suite;
    std::optional<std::string> custody;
    std::optional<std::string> env_file;
};

enum class UsageError : std::uint8_t {
    NoCommand = 0,
    UnknownCommand = 1,
    BadOption = 2,
    MissingValue = 3,
    TooManyArguments = 4,
};

std::string_view usage_error_message(UsageError error);

// Printed by `help` and after every usage error; every line ends with a line feed.
std::string_view usage_text();

// Left to right. "-h"/"--help" and "-V"/"--version" end the reading at once with that command,
// whatever follows; an option's value is the next argument whatever it looks like.
Result<EngineCommandLine, UsageError> parse_command_line(std::span<const std::string> arguments);

}  // namespace velmir::engine_main
