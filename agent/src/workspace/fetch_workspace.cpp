#include "workspace/fetch_workspace.hpp"

#include <optional>
#include <string>

#include "account/workspace_request.hpp"
#include "app_state.hpp"
#include "engine_client/engine_calls.hpp"

namespace velmir::agent {
namespace {

std::optional<std::string> engine_device_id(AppState& state) {
    const auto status = engine_client::call_engine(
        state.engine_client, ipc_proto::EngineOp::get_status, nlohmann::json::object());
    if (!status || !status->is_object()) return std::nullopt;
    const auto found = status->find("device_id");
    if (found == status->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Result<WorkspaceReply, engine_client::CommandError> fetch_workspace(AppState& state,
                                                                    SessionId& fetched_for) {
    if (!state.gateway) return state.gateway.error();
    auto live = state.account.session.check_live();
    if (!live) return live.error();
    fetched_for = live->id();
    // Every caller of the same session meanwhile gets this one request's answer.
    return state.account.workspace_loads.get(live->id(), [&] {
        const std::optional<std::string> device_id = engine_device_id(state);
        std::optional<std::string_view> device;
        if (device_id) device = *device_id;
        return live->settle(fetch_workspace_from_dashboard(*state.gateway, live->token(), device));
    });
}

Result<WorkspaceReply, engine_client::CommandError> fetch_workspace(AppState& state) {
    SessionId ignored = 0;
    return fetch_workspace(state, ignored);
}

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json workspace_reply_json(const WorkspaceReply& reply) {
    using Json = nlohmann::ordered_json;
    Json projects = Json::array();
    for (const WorkspaceProject& project : reply.projects) {
        Json groups = Json::array();
        for (const WorkspaceGroup& group : project.groups) {
            Json entry = Json::object();
            entry["id"] = group.id;
            entry["name"] = group.name;
            entry["role"] = group.role;
            entry["device_status"] = optional_text(group.device_status);
            groups.push_back(std::move(entry));
        }
        Json entry = Json::object();
        entry["id"] = project.id;
        entry["name"] = project.name;
        entry["role"] = project.role;
        entry["groups"] = std::move(groups);
        projects.push_back(std::move(entry));
    }
    Json device = nullptr;
    if (reply.device) {
        device = Json::object();
        device["id"] = reply.device->id;
        device["name"] = optional_text(reply.device->name);
        device["status"] = reply.device->status;
    }
    Json notices = Json::array();
    for (const WorkspaceNotice& notice : reply.notices) {
        Json entry = Json::object();
        entry["kind"] = notice.kind;
        entry["text"] = notice.text;
        entry["created_at"] = optional_text(notice.created_at);
        notices.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["name"] = optional_text(reply.name);
    out["email"] = optional_text(reply.email);
    out["projects"] = std::move(projects);
    out["device"] = std::move(device);
    out["notices"] = std::move(notices);
    return out;
}

}  // namespace velmir::agent
