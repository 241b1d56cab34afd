#pragma once
// The engine's settings: four sources, strongest first the command line, the environment, the
// settings file and the defaults, merged field by field and validated once into the settings the
// engine runs with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/pin_verifier.hpp"
#include "base/result.hpp"
#include "engine/engine_settings.hpp"

namespace velmir::engine_main {

// One source's values. In the environment and the file a present value is never empty; the
// command line can give an empty one ("--suite=").
struct SettingsLayer {
    std::optional<std::string> data_folder;
    std::optional<std::string> suite;
    std::optional<std::string> api_base_url;
    std::optional<std::string> custody;
    std::optional<std::string> operation_audit;
    std::optional<std::string> file_encryption;
    std::optional<std::string> file_batch;

    friend bool operator==(const SettingsLayer&, const SettingsLayer&) = default;
};

enum class ConfigErrorKind : std::uint8_t {
    Suite = 0,
    EmptyDataFolder = 1,
    NoDefaultDataFolder = 2,
    ApiUrl = 3,
    TlsPinForm = 4,
    TooManyTlsPins = 5,
    RepeatedTlsPin = 6,
    NoTlsPins = 7,
    SuiteForGateway = 8,
    Custody = 9,
    OperationAudit = 10,
    FileEncryption = 11,
    FileBatch = 12,
    FileNotFound = 13,
    FileUnreadable = 14,
    UnknownKey = 15,
    RepeatedKey = 16,
    MalformedLine = 17,
};

struct ConfigError {
    ConfigErrorKind kind;
    std::size_t line = 0;  // kinds 15 to 17 only, counted from 1

    friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// The fixed message, with the line number in place for kinds 15 to 17.
std::string config_error_message(const ConfigError& error);

// The settings file: a path that must exist (--env-file) or may be missing (".env" beside the
// program).
struct SettingsFile {
    std::string path;
    bool required = false;
};

// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings the engine runs with: the file layer (or none), the environment layer, the
// command line over both, then validation against the defaults and the build's TLS pins.
Result<engine::EngineSettings, ConfigError> load_engine_settings(
    const SettingsLayer& command_line, const std::optional<SettingsFile>& file,
    const EnvironmentLookup& environment, std::string_view build_tls_pins);

// The settings file's layer; an absent file that may be missing gives an all-absent layer.
Result<SettingsLayer, ConfigError> parse_settings_file(const SettingsFile& file);
// The file's text by the settings-file line rules.
Result<SettingsLayer, ConfigError> settings_layer_from_text(std::string_view text);

// The seven variables, each read once; unset, empty or not UTF-8 counts as absent.
SettingsLayer environment_layer(const EnvironmentLookup& environment);

// Field by field: the stronger layer's field when present (even empty), else the weaker one's.
SettingsLayer merge_settings_layer(const SettingsLayer& stronger, const SettingsLayer& weaker);

Result<engine::EngineSettings, ConfigError> validate_settings(const SettingsLayer& layer,
                                                              std::string_view build_tls_pins);

// The build's pins: pin texts joined by "," (api-client/tls_pins.hpp), at most two, none
// repeated. An empty text gives no pins.
Result<std::vector<api_client::TlsPin>, ConfigError> parse_build_tls_pins(std::string_view text);

// The gateway address rules: https, printable ASCII, no query, fragment or user part, a port of
// 1 to 65535 and a host of letter-digit-hyphen labels.
bool is_valid_api_base_url(std::string_view url);

}  // namespace velmir::engine_main
