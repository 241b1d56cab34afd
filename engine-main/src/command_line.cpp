#include "command_line.hpp"

#include <array>
#include <utility>

namespace velmir::engine_main {
namespace {

// 1,514 bytes, every line ending in a line feed: `help` prints it and every usage error ends
// with it.
constexpr std::string_view kUsageText = R"(
usage: velmir-engine [options] <command>

commands:
  status          show the engine state and the device identity (changes nothing)
  init            create the device identity if there is none (first run)
  reset --yes     replace the identity with a NEW one (the device must register again)
  config          show the settings the engine would use (changes nothing)
  version         show the version and the crypto module
  help            show this text
  serve [--dev]   run the engine in this console until Ctrl+C (--dev: development builds only,
                  without the process protections; creates a missing identity)
  service         run as the systemd service (the service manager starts this)

options:
  --data-dir PATH   identity folder (env VELMIR_DATA_DIR; default: the platform folder)
  --suite NAME      ML-KEM-1024 (default) or ML-KEM-768, for a NEW identity (env VELMIR_KEM_PARAMETER_SET)
  --custody NAME    auto (default: TPM if there is one, else the OS key store), tpm (TPM only) or dpapi (OS key store only),
                    for a NEW identity (env VELMIR_CUSTODY). An existing identity keeps its own custody.
  --env-file PATH   settings file (default: a file named .env next to the program, if there is one)

settings, strongest first: command line, environment, settings file, default.
settings file keys: VELMIR_DATA_DIR, VELMIR_KEM_PARAMETER_SET, VELMIR_CUSTODY, VELMIR_API_BASE_URL

exit codes: 0 ok, 1 error, 2 usage, 3 identity degraded, 4 crypto module not validated
)";

struct CommandWord {
    std::string_view word;
    EngineCommand command;
};

constexpr std::array<CommandWord, 8> kCommandWords = {{
    {"status", EngineCommand::Status},
    {"init", EngineCommand::Init},
    {"reset", EngineCommand::Reset},
    {"config", EngineCommand::Config},
    {"version", EngineCommand::Version},
    {"help", EngineCommand::Help},
    {"serve", EngineCommand::Serve},
    {"service", EngineCommand::Service},
}};

// The option whose value an argument names, as "--name" (value in the next argument) or as
// "--name=value".
std::optional<std::string>* option_slot(EngineCommandLine& line, std::string_view name) {
    if (name == "--data-dir") return &line.data_dir;
    if (name == "--suite") return &line.suite;
    if (name == "--custody") return &line.custody;
    if (name == "--env-file") return &line.env_file;
    return nullptr;
}

EngineCommandLine only(EngineCommand command) {
    EngineCommandLine line;
    line.command = command;
    return line;
}

}  // namespace

std::string_view usage_error_message(UsageError error) {
    switch (error) {
        case UsageError::NoCommand:
            return "a command is required";
        case UsageError::UnknownCommand:
            return "unknown command";
        case UsageError::BadOption:
            return "unknown or misplaced option";
        case UsageError::MissingValue:
            return "an option is missing its value";
        case UsageError::TooManyArguments:
            return "too many arguments";
    }
    return "unknown or misplaced option";
}

std::string_view usage_text() {
    // The raw literal starts with the line feed after its opening delimiter.
    return kUsageText.substr(1);
}

Result<EngineCommandLine, UsageError> parse_command_line(std::span<const std::string> arguments) {
    EngineCommandLine line;
    std::optional<std::string_view> word;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "-h" || argument == "--help") return only(EngineCommand::Help);
        if (argument == "-V" || argument == "--version") return only(EngineCommand::Version);
        if (argument == "-y" || argument == "--yes") {
            line.yes = true;
            continue;
        }
        if (argument == "--dev") {
            line.dev = true;
            continue;
        }
        if (auto* slot = option_slot(line, argument)) {
            if (i + 1 == arguments.size()) return UsageError::MissingValue;
            *slot = arguments[++i];
            continue;
        }
        if (const auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            if (auto* slot = option_slot(line, argument.substr(0, equals))) {
                *slot = std::string(argument.substr(equals + 1));
                continue;
            }
        }
        if (argument.starts_with('-')) return UsageError::BadOption;
        if (word) return UsageError::TooManyArguments;
        word = argument;
    }

    if (!word) return UsageError::NoCommand;
    const CommandWord* known = nullptr;
    for (const auto& candidate : kCommandWords) {
        if (candidate.word == *word) known = &candidate;
    }
    if (known == nullptr) return UsageError::UnknownCommand;
    line.command = known->command;
    if ((line.yes && line.command != EngineCommand::Reset) ||
        (line.dev && line.command != EngineCommand::Serve)) {
        return UsageError::BadOption;
    }
    return line;
}

}  // namespace velmir::engine_main
