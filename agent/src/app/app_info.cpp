#include "app/app_info.hpp"

#include "limits.hpp"

namespace velmir::agent::app {

nlohmann::ordered_json app_info_reply(const AppInfo& info) {
    const auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    return {
        {"agent_version", info.agent_version},
        {"build", info.build},
        {"dashboard_url", optional_text(info.dashboard_url)},
        {"links", info.links},
        {"social", info.social},
        {"computer_name", optional_text(info.computer_name)},
        {"engine", info.engine},
        {"settings_ok", info.settings_ok},
        {"open_diagnose", info.open_diagnose},
        {"limits", {{"text_bytes", limits::kTextBytes}, {"file_bytes", limits::kFileBytes}}},
    };
}

}  // namespace velmir::agent::app
