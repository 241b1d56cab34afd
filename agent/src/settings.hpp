#pragma once
// The agent's settings: the file "velmir-agent.env" beside the program and environment variables
// of the same names, read once at start-up into the gateway configuration, the optional links and
// the facts app_info reports. Bad settings never stop the agent.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "http_client.hpp"

namespace velmir::agent {

inline constexpr std::string_view kSettingsFileName = "velmir-agent.env";

// The 13 keys; each is also read from the environment, except VELMIR_DEV_PIPE, which the file may
// name to no effect.
inline constexpr std::array<std::string_view, 13> kSettingKeys = {
    "VELMIR_DASHBOARD_URL",      "VELMIR_SIGN_IN_PATH",
    "VELMIR_SOCIAL_PROVIDERS",   "VELMIR_SOCIAL_START_PATH",
    "VELMIR_SOCIAL_VERIFY_PATH", "VELMIR_SIGN_OUT_PATH",
    "VELMIR_WORKSPACE_PATH",     "VELMIR_VERIFY_PASSWORD_PATH",
    "VELMIR_SIGN_UP_URL",        "VELMIR_FORGOT_PASSWORD_URL",
    "VELMIR_TERMS_URL",          "VELMIR_PRIVACY_URL",
    "VELMIR_DEV_PIPE",
};

inline constexpr std::string_view kDefaultDashboardUrl = "http://localhost:3001/api/v1";

// Which rule failed, and on which line, is deliberately not kept.
struct BadSettings {};

// What the file gave: its setting lines with a value, in file order, and every key that appeared
// on a setting line (an empty value counts as appearing).
struct SettingsPairs {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string, std::less<>> seen;
};

struct AgentSettings {
    std::string dashboard_url;  // trailing "/" removed; not yet checked
    std::string sign_in_path;
    std::vector<std::string> social_providers;
    std::string social_start_path;
    std::string social_verify_path;
    std::string sign_out_path;
    std::string workspace_path;
    std::string verify_password_path;
    std::optional<std::string> sign_up_url;
    std::optional<std::string> forgot_password_url;
    std::optional<std::string> terms_url;
    std::optional<std::string> privacy_url;
};

struct AppLinks {
    std::optional<std::string> sign_up;
    std::optional<std::string> forgot_password;
    std::optional<std::string> terms;
    std::optional<std::string> privacy;
};

struct GatewayConfig {
    std::string base_url;
    std::string sign_in_path;
    std::string social_start_path;
    std::string social_verify_path;
    std::string sign_out_path;
    std::string workspace_path;
    std::string verify_password_path;
    std::shared_ptr<const HttpClient> http;
};

// A variable of the environment: its value when it is set and valid UTF-8 (an empty value comes
// back empty), otherwise none.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> read_env_setting(std::string_view name);

// "velmir-agent.env" in the running program's folder, or the bare name when that folder is
// unknown.
std::filesystem::path settings_file_path();

// The file's text by the settings line rules; a missing file gives no pairs.
Result<SettingsPairs, BadSettings> parse_agent_settings_text(std::string_view bytes);
Result<SettingsPairs, BadSettings> read_agent_settings_file(const std::filesystem::path& path);

bool passes_path_rule(std::string_view text) noexcept;
Result<std::vector<std::string>, BadSettings> parse_provider_list(std::string_view text);

// The environment's value when present and not empty, else the file's, else none.
std::optional<std::string> lookup_setting(std::string_view key, const SettingsPairs& pairs,
                                          const EnvironmentReader& environment);
Result<std::string, BadSettings> lookup_path_setting(const EnvironmentReader& environment,
                                                     const SettingsPairs& pairs,
                                                     std::string_view key,
                                                     std::string_view default_path);

// The settings from what the file gave and the environment, by the per-key rules.
Result<AgentSettings, BadSettings> settings_from(const SettingsPairs& pairs,
                                                 const EnvironmentReader& environment);
Result<AgentSettings, BadSettings> load_agent_settings(const std::filesystem::path& file,
                                                       const EnvironmentReader& environment);

// The links that are configured and valid https addresses; none with bad settings.
AppLinks keep_safe_links(const AgentSettings* settings);

// The configuration, or the "bad_settings" error every gateway command then answers.
Result<GatewayConfig, engine_client::CommandError> build_gateway_config(
    const AgentSettings* settings);

}  // namespace velmir::agent
