#pragma once
// What the dashboard's workspace answer holds for the agent: the person's profile, their projects
// with each project's groups and this device's standing in each, this device's own entry, and
// the dashboard's notices as sentences. A member missing or of another type never fails the
// answer: it becomes none, the empty text or an empty list, and malformed projects, groups and
// notices are left out one by one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::agent::account {

struct WorkspaceGroup {
    std::string id;
    std::string name;
    std::string role;
    std::optional<std::string> device_status;  // this device's status in the group
};

struct WorkspaceProject {
    std::string id;
    std::string name;
    std::string role;
    std::vector<WorkspaceGroup> groups;
};

struct WorkspaceDevice {
    std::string id;
    std::optional<std::string> name;
    std::string status;
};

struct WorkspaceNotice {
    std::string kind;
    std::string text;
    std::optional<std::string> created_at;
};

struct WorkspaceReply {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::vector<WorkspaceProject> projects;
    std::optional<WorkspaceDevice> device;
    std::vector<WorkspaceNotice> notices;
};

// The reply from the dashboard's answer; this device is the first entry of "devices" whose id is
// `device_id` byte for byte (none without a device id).
WorkspaceReply read_workspace(const nlohmann::json& answer,
                              std::optional<std::string_view> device_id);

// One notification as a notice, or none for an element that is not an object with a text "type".
std::optional<WorkspaceNotice> read_notice(const nlohmann::json& notification);

}  // namespace velmir::agent::account
