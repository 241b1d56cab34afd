#pragma once
// The engine program from its arguments to its exit code: the command line, the crypto-module
// check, the settings, then exactly one command.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto_module.hpp"
#include "local_commands.hpp"
#include "settings.hpp"

namespace velmir::engine_main {

// What the program reads from its process, gathered in one place so that both kinds of build can
// be run through it.
struct ProgramInputs {
    std::vector<std::string> arguments;  // without the program's own path
    EnvironmentLookup environment;
    engine::CryptoModuleStatus crypto_module;
    bool development_build = engine::kDevelopmentBuild;
    // ".env" in the program's folder; none when that folder is unknown.
    std::optional<std::string> default_settings_file;
    std::string_view build_tls_pins;
    // Written at once, before the command runs (the warning of a development build).
    std::function<void(std::string_view)> write_error_now;
};

// The two long-running commands; each returns its outcome when the engine has stopped.
struct ServingModes {
    std::function<CommandOutcome(const engine::EngineSettings&, bool development)> serve;
    std::function<CommandOutcome(const engine::EngineSettings&)> service;
};

// The whole program but the writing of the outcome.
CommandOutcome run_program(const ProgramInputs& inputs, const ServingModes& modes);

// The process's entry: gathers the inputs, runs the program, writes standard output then
// standard error, and gives the exit code.
int engine_main(int argc, char** argv);

}  // namespace velmir::engine_main
