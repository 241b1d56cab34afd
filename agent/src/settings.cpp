#include "settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/settings_file.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/whole_io.hpp"
#include "platform/program_location.hpp"
#include "text_checks.hpp"

namespace velmir::agent {
namespace {

constexpr std::string_view kDevPipeKey = "VELMIR_DEV_PIPE";

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> read_env_setting(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::filesystem::path settings_file_path() {
    const auto folder = platform::own_program_folder();
    if (!folder) return std::filesystem::path(kSettingsFileName);
    return std::filesystem::path(*folder) / kSettingsFileName;
}

Result<SettingsPairs, BadSettings> parse_agent_settings_text(std::string_view bytes) {
    auto lines = parse_settings_text(bytes, kSettingKeys);
    if (!lines) return BadSettings{};
    SettingsPairs pairs;
    for (auto& line : *lines) {
        pairs.seen.insert(line.key);
        if (!line.value.empty())
            pairs.pairs.emplace_back(std::move(line.key), std::move(line.value));
    }
    return pairs;
}

Result<SettingsPairs, BadSettings> read_agent_settings_file(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        // A missing file, or a missing folder on its way, is allowed.
        if (errno == ENOENT || errno == ENOTDIR) return SettingsPairs{};
        return BadSettings{};
    }
    std::string bytes;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        const auto got = read_some(file.get(), buffer);
        if (!got) return BadSettings{};
        if (*got == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return parse_agent_settings_text(bytes);
}

bool passes_path_rule(std::string_view text) noexcept {
    return !text.empty() && text.front() == '/' &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return c >= 0x21 && c <= 0x7E && c != '#' && c != '?' && c != '\\';
           });
}

Result<std::vector<std::string>, BadSettings> parse_provider_list(std::string_view text) {
    std::vector<std::string> providers;
    if (text == "none") return providers;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view name = trim_unicode_white_space(text.substr(0, comma));
        if (name != "google" && name != "github") return BadSettings{};
        if (std::find(providers.begin(), providers.end(), name) != providers.end()) {
            return BadSettings{};
        }
        providers.emplace_back(name);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return providers;
}

std::optional<std::string> lookup_setting(std::string_view key, const SettingsPairs& pairs,
                                          const EnvironmentReader& environment) {
    if (key != kDevPipeKey) {
        auto value = environment(key);
        if (value && !value->empty()) return value;
    }
    for (const auto& [name, value] : pairs.pairs) {
        if (name == key) return value;
    }
    return std::nullopt;
}

Result<std::string, BadSettings> lookup_path_setting(const EnvironmentReader& environment,
                                                     const SettingsPairs& pairs,
                                                     std::string_view key,
                                                     std::string_view default_path) {
    std::string path = lookup_setting(key, pairs, environment).value_or(std::string(default_path));
    if (!passes_path_rule(path)) return BadSettings{};
    return path;
}

Result<AgentSettings, BadSettings> load_agent_settings(const std::filesystem::path& file,
                                                       const EnvironmentReader& environment) {
    auto pairs = read_agent_settings_file(file);
    if (!pairs) return BadSettings{};
    return settings_from(*pairs, environment);
}

Result<AgentSettings, BadSettings> settings_from(const SettingsPairs& pairs,
                                                 const EnvironmentReader& environment) {
    AgentSettings settings;
    settings.dashboard_url =
        without_trailing_slashes(lookup_setting("VELMIR_DASHBOARD_URL", pairs, environment)
                                     .value_or(std::string(kDefaultDashboardUrl)));

    auto path = [&](std::string_view key, std::string_view fallback, std::string& out) {
        auto value = lookup_path_setting(environment, pairs, key, fallback);
        if (!value) return false;
        out = std::move(*value);
        return true;
    };
    if (!path("VELMIR_SIGN_IN_PATH", "/auth/sign-in/email", settings.sign_in_path)) {
        return BadSettings{};
    }
    if (auto listed = lookup_setting("VELMIR_SOCIAL_PROVIDERS", pairs, environment)) {
        auto providers = parse_provider_list(*listed);
        if (!providers) return BadSettings{};
        settings.social_providers = std::move(*providers);
    } else {
        settings.social_providers = {"google", "github"};
    }
    if (!path("VELMIR_SOCIAL_START_PATH", "/auth/desktop/start", settings.social_start_path) ||
        !path("VELMIR_SOCIAL_VERIFY_PATH", "/auth/one-time-token/verify",
              settings.social_verify_path) ||
        !path("VELMIR_SIGN_OUT_PATH", "/auth/sign-out", settings.sign_out_path) ||
        !path("VELMIR_WORKSPACE_PATH", "/workspace", settings.workspace_path) ||
        !path("VELMIR_VERIFY_PASSWORD_PATH", "/auth/verify-password",
              settings.verify_password_path)) {
        return BadSettings{};
    }
    settings.sign_up_url = lookup_setting("VELMIR_SIGN_UP_URL", pairs, environment);
    settings.forgot_password_url = lookup_setting("VELMIR_FORGOT_PASSWORD_URL", pairs, environment);
    settings.terms_url = lookup_setting("VELMIR_TERMS_URL", pairs, environment);
    settings.privacy_url = lookup_setting("VELMIR_PRIVACY_URL", pairs, environment);
    return settings;
}

AppLinks keep_safe_links(const AgentSettings* settings) {
    AppLinks links;
    if (settings == nullptr) return links;
    auto keep = [](const std::optional<std::string>& url) -> std::optional<std::string> {
        if (url && check_https_url(*url)) return url;
        return std::nullopt;
    };
    links.sign_up = keep(settings->sign_up_url);
    links.forgot_password = keep(settings->forgot_password_url);
    links.terms = keep(settings->terms_url);
    links.privacy = keep(settings->privacy_url);
    return links;
}

Result<GatewayConfig, engine_client::CommandError> build_gateway_config(
    const AgentSettings* settings) {
    const auto bad_settings = [] {
        return engine_client::command_error(engine_client::AgentErrorCode::bad_settings);
    };
    if (settings == nullptr) return bad_settings();
    std::string base = without_trailing_slashes(settings->dashboard_url);
    if (base.empty() || !check_https_url(base)) return bad_settings();
    GatewayConfig config;
    config.base_url = std::move(base);
    config.sign_in_path = settings->sign_in_path;
    config.social_start_path = settings->social_start_path;
    config.social_verify_path = settings->social_verify_path;
    config.sign_out_path = settings->sign_out_path;
    config.workspace_path = settings->workspace_path;
    config.verify_password_path = settings->verify_password_path;
    config.http = std::make_shared<HttpClient>();
    return config;
}

}  // namespace velmir::agent
