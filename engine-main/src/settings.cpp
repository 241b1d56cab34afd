#include "settings.hpp"

#include <algorithm>
#include <array>

#include "api-client/tls_pins.hpp"
#include "base/settings_file.hpp"
#include "base/utf8.hpp"
#include "key-provider/data_folder.hpp"

namespace velmir::engine_main {
namespace {

using Field = std::optional<std::string> SettingsLayer::*;

struct SettingKey {
    std::string_view name;
    Field field;
};

// The seven settings, in the order of the layer.
constexpr std::array<SettingKey, 7> kSettingKeys = {{
    {"VELMIR_DATA_DIR", &SettingsLayer::data_folder},
    {"VELMIR_KEM_PARAMETER_SET", &SettingsLayer::suite},
    {"VELMIR_API_BASE_URL", &SettingsLayer::api_base_url},
    {"VELMIR_CUSTODY", &SettingsLayer::custody},
    {"VELMIR_OPERATION_AUDIT", &SettingsLayer::operation_audit},
    {"VELMIR_FILE_ENCRYPTION", &SettingsLayer::file_encryption},
    {"VELMIR_FILE_BATCH", &SettingsLayer::file_batch},
}};

// Every key the settings file accepts: the seven settings, then the values fixed when the engine
// is built, which the file may name without effect.
constexpr std::array<std::string_view, 14> kFileKeys = {
    "VELMIR_DATA_DIR",   "VELMIR_KEM_PARAMETER_SET",     "VELMIR_API_BASE_URL",
    "VELMIR_CUSTODY",    "VELMIR_OPERATION_AUDIT",       "VELMIR_FILE_ENCRYPTION",
    "VELMIR_FILE_BATCH", "VELMIR_KMS_TRUSTED_KEYS",      "VELMIR_TLS_PINS",
    "VELMIR_PUBLISHER",  "VELMIR_PUBLISHER_CERT_SHA256", "VELMIR_API_SESSION_TOKEN",
    "KMS_SIGN_KID",      "KMS_SIGN_PUBKEY_HEX",
};

constexpr std::size_t kMinUrlLength = 9;
constexpr std::size_t kMaxUrlLength = 2048;
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

ConfigError file_error(const SettingsFileError& error) {
    switch (error.kind) {
        case SettingsFileErrorKind::NotUtf8:
            return {ConfigErrorKind::FileUnreadable};
        case SettingsFileErrorKind::Malformed:
            return {ConfigErrorKind::MalformedLine, error.line};
        case SettingsFileErrorKind::UnknownKey:
            return {ConfigErrorKind::UnknownKey, error.line};
        case SettingsFileErrorKind::RepeatedKey:
            return {ConfigErrorKind::RepeatedKey, error.line};
    }
    return {ConfigErrorKind::FileUnreadable};
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_label_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-';
}

struct HostPort {
    std::string_view host;
    std::string_view port;
};

// Split at the first ":"; none without one.
std::optional<HostPort> split_host_port(std::string_view authority) {
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return HostPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

// 1 to 5 digits with a value from 1 to 65535.
bool is_valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_ascii_digit)) {
        return false;
    }
    unsigned value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    return value >= 1 && value <= 65535;
}

// Whether some label of the host breaks the label rule: 1 to 63 letters, digits and hyphens,
// neither first nor last a hyphen.
bool check_host_name(std::string_view host) {
    while (true) {
        const auto dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabelLength ||
            !std::all_of(label.begin(), label.end(), is_label_char) || label.front() == '-' ||
            label.back() == '-') {
            return true;
        }
        if (dot == std::string_view::npos) return false;
        host.remove_prefix(dot + 1);
    }
}

// "on"/"off" exactly; absent gives the default.
std::optional<bool> on_off(const std::optional<std::string>& value, bool fallback) {
    if (!value) return fallback;
    if (*value == "on") return true;
    if (*value == "off") return false;
    return std::nullopt;
}

}  // namespace

std::string config_error_message(const ConfigError& error) {
    switch (error.kind) {
        case ConfigErrorKind::Suite:
            return "the suite must be ML-KEM-768 or ML-KEM-1024";
        case ConfigErrorKind::EmptyDataFolder:
            return "the data folder must not be empty";
        case ConfigErrorKind::NoDefaultDataFolder:
            return "this platform has no default data folder; give --data-dir";
        case ConfigErrorKind::ApiUrl:
            return "the API URL must look like https://host[:port][/path]";
        case ConfigErrorKind::TlsPinForm:
            return "each TLS pin must be the base64 (with =) of a 32-byte SHA-256 hash, 44 "
                   "characters";
        case ConfigErrorKind::TooManyTlsPins:
            return "at most two TLS pins are allowed";
        case ConfigErrorKind::RepeatedTlsPin:
            return "the same TLS pin is listed twice";
        case ConfigErrorKind::NoTlsPins:
            return "this build has no TLS pins: set VELMIR_TLS_PINS when building the engine";
        case ConfigErrorKind::SuiteForGateway:
            return "the API gateway registers ML-KEM-1024 only: remove ML-KEM-768 or the API URL";
        case ConfigErrorKind::Custody:
            return "the custody must be auto, tpm or dpapi";
        case ConfigErrorKind::OperationAudit:
            return "operation audit must be on or off";
        case ConfigErrorKind::FileEncryption:
            return "file encryption must be on or off";
        case ConfigErrorKind::FileBatch:
            return "file batches must be on or off";
        case ConfigErrorKind::FileNotFound:
            return "the settings file was not found";
        case ConfigErrorKind::FileUnreadable:
            return "the settings file cannot be read";
        case ConfigErrorKind::UnknownKey:
            return "unknown key in the settings file (line " + std::to_string(error.line) + ")";
        case ConfigErrorKind::RepeatedKey:
            return "key repeated in the settings file (line " + std::to_string(error.line) + ")";
        case ConfigErrorKind::MalformedLine:
            return "malformed line in the settings file (line " + std::to_string(error.line) + ")";
    }
    return "the settings file cannot be read";
}

Result<SettingsLayer, ConfigError> settings_layer_from_text(std::string_view text) {
    auto lines = velmir::parse_settings_text(text, kFileKeys);
    if (!lines) return file_error(lines.error());
    SettingsLayer layer;
    for (const auto& line : lines.value()) {
        // A build-time key, or a setting with an empty value, sets nothing.
        if (line.value.empty()) continue;
        for (const auto& key : kSettingKeys) {
            if (key.name == line.key) layer.*key.field = line.value;
        }
    }
    return layer;
}

Result<SettingsLayer, ConfigError> parse_settings_file(const SettingsFile& file) {
    // The settings files lie in the administrator's folders, not in the engine's own.
    auto bytes = key_provider::read_file_without_folder_check(file.path);
    if (!bytes) return ConfigError{ConfigErrorKind::FileUnreadable};
    if (!bytes.value()) {
        if (file.required) return ConfigError{ConfigErrorKind::FileNotFound};
        return SettingsLayer{};
    }
    const auto& content = *bytes.value();
    return settings_layer_from_text(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

SettingsLayer environment_layer(const EnvironmentLookup& environment) {
    SettingsLayer layer;
    for (const auto& key : kSettingKeys) {
        auto value = environment(std::string(key.name).c_str());
        if (value && !value->empty() && is_valid_utf8(*value)) layer.*key.field = std::move(value);
    }
    return layer;
}

SettingsLayer merge_settings_layer(const SettingsLayer& stronger, const SettingsLayer& weaker) {
    SettingsLayer merged;
    for (const auto& key : kSettingKeys) {
        merged.*key.field =
            (stronger.*key.field).has_value() ? stronger.*key.field : weaker.*key.field;
    }
    return merged;
}

Result<std::vector<api_client::TlsPin>, ConfigError> parse_build_tls_pins(std::string_view text) {
    auto pins = api_client::parse_tls_pin_list(text);
    if (pins) return std::move(pins).value();
    switch (pins.error()) {
        case api_client::TlsPinListError::Form:
            return ConfigError{ConfigErrorKind::TlsPinForm};
        case api_client::TlsPinListError::TooMany:
            return ConfigError{ConfigErrorKind::TooManyTlsPins};
        case api_client::TlsPinListError::Repeated:
            return ConfigError{ConfigErrorKind::RepeatedTlsPin};
    }
    return ConfigError{ConfigErrorKind::TlsPinForm};
}

bool is_valid_api_base_url(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kMinUrlLength || url.size() > kMaxUrlLength || !url.starts_with(kScheme)) {
        return false;
    }
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) {
        return false;
    }
    const std::string_view rest = url.substr(kScheme.size());
    if (rest.find_first_of("#?\\") != std::string_view::npos) return false;
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (const auto split = split_host_port(authority)) {
        if (!is_valid_port(split->port)) return false;
        host = split->host;
    }
    return !host.empty() && host.size() <= kMaxHostLength && !check_host_name(host);
}

Result<engine::EngineSettings, ConfigError> validate_settings(const SettingsLayer& layer,
                                                              std::string_view build_tls_pins) {
    auto pins = parse_build_tls_pins(build_tls_pins);
    if (!pins) return pins.error();

    engine::EngineSettings settings;
    if (!layer.data_folder) {
        auto folder = key_provider::default_data_folder();
        if (!folder) return ConfigError{ConfigErrorKind::NoDefaultDataFolder};
        settings.data_folder = std::move(folder).value();
    } else if (layer.data_folder->empty()) {
        return ConfigError{ConfigErrorKind::EmptyDataFolder};
    } else {
        settings.data_folder = *layer.data_folder;
    }

    if (!layer.suite || *layer.suite == "ML-KEM-1024") {
        settings.suite = key_provider::MlKemSuite::MlKem1024;
    } else if (*layer.suite == "ML-KEM-768") {
        settings.suite = key_provider::MlKemSuite::MlKem768;
    } else {
        return ConfigError{ConfigErrorKind::Suite};
    }

    if (!layer.custody || *layer.custody == "auto") {
        settings.custody_policy = key_provider::CustodyPolicy::Auto;
    } else if (*layer.custody == "tpm") {
        settings.custody_policy = key_provider::CustodyPolicy::Tpm;
    } else if (*layer.custody == "dpapi" || *layer.custody == "os_store") {
        settings.custody_policy = key_provider::CustodyPolicy::OsStore;
    } else {
        return ConfigError{ConfigErrorKind::Custody};
    }

    if (layer.api_base_url) {
        if (!is_valid_api_base_url(*layer.api_base_url))
            return ConfigError{ConfigErrorKind::ApiUrl};
        if (pins.value().empty()) return ConfigError{ConfigErrorKind::NoTlsPins};
        if (settings.suite != key_provider::MlKemSuite::MlKem1024) {
            return ConfigError{ConfigErrorKind::SuiteForGateway};
        }
        settings.gateway = engine::GatewaySettings{*layer.api_base_url, std::move(pins).value()};
    }

    const auto audit = on_off(layer.operation_audit, false);
    if (!audit) return ConfigError{ConfigErrorKind::OperationAudit};
    const auto files = on_off(layer.file_encryption, true);
    if (!files) return ConfigError{ConfigErrorKind::FileEncryption};
    const auto batch = on_off(layer.file_batch, true);
    if (!batch) return ConfigError{ConfigErrorKind::FileBatch};
    settings.operation_audit = *audit;
    settings.file_encryption = *files;
    settings.file_batch = *batch;
    return settings;
}

Result<engine::EngineSettings, ConfigError> load_engine_settings(
    const SettingsLayer& command_line, const std::optional<SettingsFile>& file,
    const EnvironmentLookup& environment, std::string_view build_tls_pins) {
    SettingsLayer file_layer;
    if (file) {
        auto parsed = parse_settings_file(*file);
        if (!parsed) return parsed.error();
        file_layer = std::move(parsed).value();
    }
    const SettingsLayer merged = merge_settings_layer(
        merge_settings_layer(command_line, environment_layer(environment)), file_layer);
    return validate_settings(merged, build_tls_pins);
}

}  // namespace velmir::engine_main
