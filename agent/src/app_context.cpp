#include "app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "commands/dispatcher.hpp"

#ifndef VELMIR_ISOLATION_SCHEME
#error "the build defines VELMIR_ISOLATION_SCHEME and VELMIR_ISOLATION_KEY_TEXT"
#endif

namespace velmir::agent {

bool system_random(std::span<std::uint8_t> out) {
    return fill_random(out).ok();
}

std::shared_ptr<const shell_fw::IsolationKey> draw_isolation_key(const RandomSource& random) {
    std::array<std::uint8_t, shell_fw::kIsolationKeySize> bytes{};
    if (!random(bytes)) {
        std::fputs("velmir-agent: the system gave no random key; stopping\n", stderr);
        std::_Exit(1);
    }
    auto key = std::make_shared<const shell_fw::IsolationKey>(bytes);
    secure_wipe(bytes);
    return key;
}

shell_fw::WindowSettings main_window_settings() {
    return window_settings(AgentWindow::Main);
}

shell_fw::AppContext build_app_context(const shell_fw::AssetTable& pages,
                                       const RandomSource& random) {
    shell_fw::AppContext context;
    context.product_name = kProductName;
    context.main_program_name = kMainProgramName;
    context.version = kFrameworkVersion;
    context.identifier = kAppIdentifier;
    context.windows.push_back(main_window_settings());
    context.content_security_policy = kContentSecurityPolicy;
    context.freeze_prototype = true;
    context.assets = &pages;
    context.default_window_icon = default_window_icon();
    context.isolation.pages = &isolation_asset_table();
    context.isolation.scheme = VELMIR_ISOLATION_SCHEME;
    context.isolation.key_text = VELMIR_ISOLATION_KEY_TEXT;
    context.isolation.key = draw_isolation_key(random);
    context.acl = commands::command_window_acl();
    return context;
}

}  // namespace velmir::agent
