/*
 * Turns the dashboard's JSON answer into plain structs that own their texts. read_workspace first
 * looks up this device's entry, then hands it down through the projects to their groups, where
 * each group's id is joined with the device's own list of groups. Projects, groups and notices
 * each have a reader that returns none for a malformed element, and the loop around it skips that
 * element. Nothing here reports an error, so a caller can't tell a missing list from an empty one.
 */
#include "account/workspace_reply.hpp"

#include "account/reply_json.hpp"

namespace velmir::agent::account {
namespace {

using Json = nlohmann::json;

// Keeps an empty text as it is, unlike word(), which replaces it by a default.
std::optional<std::string> optional_text(const Json& value, std::string_view key) {
    const auto text = text_at(value, {key});
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::string text_or_empty(const Json& value, std::string_view key) {
    return std::string(text_at(value, {key}).value_or(""));
}

// The elements of an array member; none when the member is not an array.
const Json::array_t& elements(const Json& value, std::string_view key) {
    // Static because a reference to it is returned and must outlive the call.
    static const Json::array_t kNone;
    const Json* list = member_of(value, key);
    return list != nullptr && list->is_array() ? list->get_ref<const Json::array_t&>() : kNone;
}

std::optional<std::string> device_status_in(const Json* device, std::string_view group_id) {
    if (device == nullptr) return std::nullopt;
    for (const Json& entry : elements(*device, "groups")) {
        // A missing or non-text "groupId" compares as an empty optional, which is unequal to any
        // id, even an empty one.
        if (!entry.is_object() || text_at(entry, {"groupId"}) != group_id) continue;
        // The first entry with the id decides even when its status is not text: for {"groupId":
        // "g2", "status": 3} the result is none, and a later g2 entry is not consulted.
        return optional_text(entry, "status");
    }
    return std::nullopt;
}

std::optional<WorkspaceGroup> read_group(const Json& group, const Json* device) {
    const auto id = text_at(group, {"id"});
    if (!id) return std::nullopt;
    return WorkspaceGroup{std::string(*id), text_or_empty(group, "name"),
                          text_or_empty(group, "role"), device_status_in(device, *id)};
}

std::optional<WorkspaceProject> read_project(const Json& project, const Json* device) {
    const auto id = text_at(project, {"id"});
    if (!id) return std::nullopt;
    WorkspaceProject out{
        std::string(*id), text_or_empty(project, "name"), text_or_empty(project, "role"), {}};
    for (const Json& group : elements(project, "groups")) {
        if (auto read = read_group(group, device)) out.groups.push_back(std::move(*read));
    }
    return out;
}

// The pointer leads into the answer and is valid only while that lives unchanged; read_workspace
// copies what it needs before it returns.
const Json* matched_device(const Json& answer, std::optional<std::string_view> device_id) {
    if (!device_id) return nullptr;
    for (const Json& device : elements(answer, "devices")) {
        if (device.is_object() && text_at(device, {"id"}) == *device_id) return &device;
    }
    return nullptr;
}

// A notification's word: its member when that is a non-empty text, else the default.
std::string word(const Json& notification, std::string_view key, std::string_view fallback) {
    const auto text = text_at(notification, {key});
    return std::string(text && !text->empty() ? *text : fallback);
}

// Kinds are compared byte for byte, and one that matches no branch gets the general sentence at
// the end. The dashboard's words are inserted without escaping, so whoever displays the sentence
// must treat it as plain text.
std::string notice_text(std::string_view kind, const Json& n) {
    const auto group = [&] { return word(n, "groupName", "a group"); };
    const auto project = [&] { return word(n, "projectName", "a project"); };
    if (kind == "INVITATION_RECEIVED") {
        return word(n, "invitedByName", "Someone") + " invited you to " + group() + " in " +
               project() + ". Accept it in the dashboard.";
    }
    if (kind == "INVITATION_APPROVAL") {
        return word(n, "inviteeEmail", "Someone") + " is waiting to join " + group() + " in " +
               project() + ".";
    }
    if (kind == "DEVICE_APPROVAL") {
        return "The device \"" + word(n, "deviceName", "unnamed") + "\" of " +
               word(n, "deviceUserName", "a member") + " is waiting for approval in " + project() +
               ".";
    }
    if (kind == "DEVICE_CERTIFICATE_ISSUED") {
        return "A device certificate was issued for \"" + word(n, "deviceName", "a device") + "\".";
    }
    if (kind == "ENVELOPES_IN_PROGRESS") {
        return "Keys for " + group() + " in " + project() + " are being prepared.";
    }
    if (kind == "ENVELOPES_COMPLETED")
        return "Keys for " + group() + " in " + project() + " are ready.";
    if (kind == "ENVELOPES_MISSING") {
        return "Preparing keys for " + group() + " in " + project() +
               " stopped. The project admin can resume it.";
    }
    return "Something in the dashboard needs your attention.";
}

}  // namespace

std::optional<WorkspaceNotice> read_notice(const Json& notification) {
    const auto kind = text_at(notification, {"type"});
    if (!kind) return std::nullopt;
    return WorkspaceNotice{std::string(*kind), notice_text(*kind, notification),
                           optional_text(notification, "createdAt")};
}

WorkspaceReply read_workspace(const Json& answer, std::optional<std::string_view> device_id) {
    WorkspaceReply reply;
    if (const Json* profile = member_of(answer, "profile")) {
        reply.name = optional_text(*profile, "name");
        reply.email = optional_text(*profile, "email");
    }
    // Looked up before the projects, because each group takes its status from this entry. With no
    // match the pointer is null and all projects are still read, with no status in their groups.
    const Json* device = matched_device(answer, device_id);
    for (const Json& project : elements(answer, "projects")) {
        if (auto read = read_project(project, device)) reply.projects.push_back(std::move(*read));
    }
    if (device != nullptr) {
        // The id is certain to be there, since the entry was matched by it. A missing name stays
        // none, while a missing status becomes the empty text.
        reply.device = WorkspaceDevice{text_or_empty(*device, "id"), optional_text(*device, "name"),
                                       text_or_empty(*device, "status")};
    }
    for (const Json& notification : elements(answer, "notifications")) {
        if (auto notice = read_notice(notification)) reply.notices.push_back(std::move(*notice));
    }
    return reply;
}

}  // namespace velmir::agent::account
