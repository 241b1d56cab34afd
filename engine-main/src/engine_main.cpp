#include "engine_main.hpp"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/utf8.hpp"
#include "base/whole_io.hpp"
#include "command_line.hpp"
#include "engine/trusted_kms_keys.hpp"
#include "platform/program_location.hpp"
#include "platform/shutdown_signals.hpp"
#include "serving_modes.hpp"

namespace velmir::engine_main {
namespace {

CommandOutcome failure(std::uint8_t exit_code, std::string_view message) {
    return {exit_code, {}, "error: " + std::string(message) + "\n"};
}

SettingsLayer command_line_layer(const EngineCommandLine& line) {
    SettingsLayer layer;
    layer.data_folder = line.data_dir;
    layer.suite = line.suite;
    layer.custody = line.custody;
    return layer;
}

// A stream that cannot be written loses the rest of its text and nothing else happens.
void write_out(int fd, std::string_view text) {
    static_cast<void>(write_all(fd, text));
}

}  // namespace

CommandOutcome run_program(const ProgramInputs& inputs, const ServingModes& modes) {
    if (!std::all_of(inputs.arguments.begin(), inputs.arguments.end(),
                     [](const std::string& argument) { return is_valid_utf8(argument); })) {
        return failure(kExitUsage, "arguments must be valid UTF-8");
    }
    const auto verdict =
        engine::crypto_module_verdict(inputs.crypto_module, inputs.development_build);

    auto parsed = parse_command_line(inputs.arguments);
    if (!parsed) {
        return {kExitUsage,
                {},
                "error: " + std::string(usage_error_message(parsed.error())) + "\n\n" +
                    std::string(usage_text())};
    }
    const EngineCommandLine& line = parsed.value();
    if (line.command == EngineCommand::Version) return version_command(inputs.crypto_module);
    if (line.command == EngineCommand::Help) return {kExitOk, std::string(usage_text()), {}};

    switch (verdict) {
        case engine::ModuleVerdict::Validated:
            break;
        case engine::ModuleVerdict::UnvalidatedDevelopment:
            inputs.write_error_now(
                "warning: the crypto module is not a validated build; a development build runs "
                "anyway\n");
            break;
        case engine::ModuleVerdict::Refused:
            return failure(kExitCryptoModule, "the crypto module is not a validated build");
    }

    std::optional<SettingsFile> file;
    if (line.env_file) {
        file = SettingsFile{*line.env_file, true};
    } else if (inputs.default_settings_file) {
        file = SettingsFile{*inputs.default_settings_file, false};
    }
    auto settings = load_engine_settings(command_line_layer(line), file, inputs.environment,
                                         inputs.build_tls_pins);
    if (!settings) return failure(kExitUsage, config_error_message(settings.error()));

    switch (line.command) {
        case EngineCommand::Status:
            return run_identity_command(IdentityCommand::Status, settings.value());
        case EngineCommand::Init:
            return run_identity_command(IdentityCommand::Init, settings.value());
        case EngineCommand::Reset:
            if (!line.yes) {
                return failure(kExitUsage,
                               "reset replaces the device identity with a new one; run it again "
                               "with --yes");
            }
            return run_identity_command(IdentityCommand::Reset, settings.value());
        case EngineCommand::Config:
            return config_command(settings.value(), engine::parse_trusted_kms_keys());
        case EngineCommand::Serve:
            return modes.serve(settings.value(), line.dev);
        case EngineCommand::Service:
            return modes.service(settings.value());
        case EngineCommand::Version:
        case EngineCommand::Help:
            break;
    }
    return {kExitOk, {}, {}};
}

int engine_main(int argc, char** argv) {
    // An output that cannot be written loses its text; it never ends the program.
    platform::ignore_broken_pipes();
    ProgramInputs inputs;
    for (int i = 1; i < argc; ++i) inputs.arguments.emplace_back(argv[i]);
    inputs.environment = [](const char* name) -> std::optional<std::string> {
        const char* value = ::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    inputs.crypto_module = engine::check_crypto_module();
    if (auto folder = platform::own_program_folder()) {
        inputs.default_settings_file = (std::filesystem::path(*folder) / ".env").string();
    }
    inputs.build_tls_pins = VELMIR_TLS_PINS;
    inputs.write_error_now = [](std::string_view text) { write_out(STDERR_FILENO, text); };

    const ServingModes modes{
        [](const engine::EngineSettings& settings, bool development) -> CommandOutcome {
            auto run = serve_console(settings, development);
            if (!run) return failure(kExitError, engine::startup_error_message(run.error()));
            return {kExitOk, {}, {}};
        },
        [](const engine::EngineSettings& settings) -> CommandOutcome {
            auto run = service_command(settings);
            if (!run) return failure(kExitError, engine::startup_error_message(run.error()));
            // A failed start was logged to the journal, where the service manager shows it.
            return {static_cast<std::uint8_t>(run.value()), {}, {}};
        },
    };
    const CommandOutcome outcome = run_program(inputs, modes);
    write_out(STDOUT_FILENO, outcome.output);
    write_out(STDERR_FILENO, outcome.errors);
    return outcome.exit_code;
}

}  // namespace velmir::engine_main
