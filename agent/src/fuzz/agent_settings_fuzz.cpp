// Any bytes as "velmir-agent.env": either bad settings, or settings whose every value obeys its
// key's rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.hpp"
#include "text_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::agent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto pairs = parse_agent_settings_text(text);
    if (!pairs) return 0;
    auto settings = settings_from(*pairs, [](std::string_view) { return std::nullopt; });
    if (!settings) return 0;
    for (const auto* path :
         {&settings->sign_in_path, &settings->social_start_path, &settings->social_verify_path,
          &settings->sign_out_path, &settings->workspace_path, &settings->verify_password_path}) {
        if (!passes_path_rule(*path)) std::abort();
    }
    const auto& providers = settings->social_providers;
    for (const auto& provider : providers) {
        if (provider != "google" && provider != "github") std::abort();
        if (std::count(providers.begin(), providers.end(), provider) != 1) std::abort();
    }
    if (settings->dashboard_url.ends_with('/')) std::abort();
    const AppLinks links = keep_safe_links(&*settings);
    for (const auto* link :
         {&links.sign_up, &links.forgot_password, &links.terms, &links.privacy}) {
        if (*link && !check_https_url(**link)) std::abort();
    }
    return 0;
}
