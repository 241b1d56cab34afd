/*
 * Loads the workspace and turns the reply into JSON for the pages. A load passes through refusals
 * in order, first the dashboard settings, then the live session, and only then joins or starts the
 * shared load for that session. Inside that load the engine's answer feeds the dashboard request,
 * whose result goes through the session's settle before callers get it.
 */
#include "workspace/fetch_workspace.hpp"

#include <optional>
#include <string>

#include "account/workspace_request.hpp"
#include "engine_client/engine_calls.hpp"

namespace velmir::agent::workspace {
namespace {

// A failed call and a status without an id both give none, so the load goes on without a device
// either way. The id is returned as a string of its own, independent of the local status reply.
std::optional<std::string> engine_device_id(const ipc_pipe::EngineClientConfig& engine) {
    const auto status = engine_client::call_engine(engine, ipc_proto::EngineOp::get_status);
    if (!status) return std::nullopt;
    const auto device_id = status->read<ipc_proto::StatusRead>().device_id;
    if (!device_id) return std::nullopt;
    return std::string(*device_id);
}

}  // namespace

Result<account::WorkspaceReply, engine_client::CommandError> fetch_workspace(
    const WorkspaceDeps& deps, account::SessionId& fetched_for) {
    if (!deps.gateway) return deps.gateway.error();
    auto live = deps.session.check_live();
    if (!live) return live.error();
    // Set before the load, so the caller knows the session even when the load itself fails; the
    // two refusals above leave it untouched.
    fetched_for = live->id();
    // Every caller of the same session meanwhile gets this one request's answer.
    return deps.loads.get(live->id(), [&] {
        const std::optional<std::string> device_id = engine_device_id(deps.engine);
        // This only views the text in device_id, which therefore has to stay alive until the
        // request returns.
        std::optional<std::string_view> device;
        if (device_id) device = *device_id;
        return live->settle(
            account::fetch_workspace_from_dashboard(*deps.gateway, live->token(), device));
    });
}

Result<account::WorkspaceReply, engine_client::CommandError> fetch_workspace(
    const WorkspaceDeps& deps) {
    account::SessionId ignored = 0;
    return fetch_workspace(deps, ignored);
}

namespace {

// Keeps absent and empty apart: no text becomes null, while an empty text stays an empty string.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json workspace_reply_json(const account::WorkspaceReply& reply) {
    using Json = nlohmann::ordered_json;
    // An ordered_json object keeps its keys in the order they are first assigned, so moving the
    // assignments below changes the order of the output.
    Json projects = Json::array();
    for (const account::WorkspaceProject& project : reply.projects) {
        Json groups = Json::array();
        for (const account::WorkspaceGroup& group : project.groups) {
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
    // Stays null when the reply has no device, and the "device" key is written all the same.
    Json device = nullptr;
    if (reply.device) {
        device = Json::object();
        device["id"] = reply.device->id;
        device["name"] = optional_text(reply.device->name);
        device["status"] = reply.device->status;
    }
    Json notices = Json::array();
    for (const account::WorkspaceNotice& notice : reply.notices) {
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

}  // namespace velmir::agent::workspace
