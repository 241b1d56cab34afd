#include "app_state.hpp"

#include <algorithm>

#include "text_checks.hpp"

namespace velmir::agent {

bool wants_diagnose(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--diagnose") != arguments.end();
}

std::shared_ptr<AppState> build_app_state(const StartupFacts& facts) {
    auto state = std::make_shared<AppState>(
        facts.clock != nullptr ? *facts.clock : platform::system_monotonic_clock());
    state->engine_client = ipc_pipe::default_engine_client_config();
    state->open_browser = app::open_in_browser;
    state->confirm_reset = device::ask_reset_question;

    const AgentSettings* settings = facts.settings ? &*facts.settings : nullptr;
    const AppLinks links = keep_safe_links(settings);
    app::AppInfo& info = state->info;
    if (settings != nullptr) {
        if (links.sign_up) info.links.emplace_back("sign_up");
        if (links.forgot_password) info.links.emplace_back("forgot_password");
        if (links.terms) info.links.emplace_back("terms");
        if (links.privacy) info.links.emplace_back("privacy");
        info.social = settings->social_providers;
        info.dashboard_url = settings->dashboard_url;
    }
    if (facts.host_name && check_display_name(*facts.host_name))
        info.computer_name = facts.host_name;
    info.engine = "service";
    info.settings_ok = settings != nullptr;
    info.open_diagnose = wants_diagnose(facts.arguments);
    info.agent_version = app::kAgentVersion;
    info.build = app::kAgentBuild;
    state->app_links = links;
    state->gateway = build_gateway_config(settings);
    return state;
}

}  // namespace velmir::agent
