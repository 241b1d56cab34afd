#pragma once
// What the agent tells its pages about itself: the facts start-up recorded, and the limits the
// pages show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::agent::app {

inline constexpr std::string_view kAgentVersion = "0.3.2-beta.3";
inline constexpr std::string_view kAgentBuild = "beta";

// The facts start-up recorded, in app_info's order.
struct AppInfo {
    std::string agent_version;
    std::string build;
    std::optional<std::string> dashboard_url;
    std::vector<std::string> links;
    std::vector<std::string> social;
    std::optional<std::string> computer_name;
    std::string engine;
    bool settings_ok = false;
    bool open_diagnose = false;
};

// app_info's answer: the facts, and the text and file limits.
nlohmann::ordered_json app_info_reply(const AppInfo& info);

}  // namespace velmir::agent::app
