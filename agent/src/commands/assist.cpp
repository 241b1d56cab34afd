// The bodies of Desktop Assist's commands: the popup's long poll and actions, and the Settings
// page's status, switches and block list.
#include "commands/assist.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "assist/assist_hub.hpp"
#include "commands/command_call.hpp"
#include "dock/dock_window.hpp"

namespace velmir::agent {
namespace {

// The longest wait for the worker to apply new preferences before the flags are read for the
// answer. A fixed pause was not enough on a loaded machine: the answer said the shortcuts were
// off while the worker was still taking them.
constexpr auto kSettleAfterSet = std::chrono::seconds(2);

CommandReply bad_input() {
    return engine_client::command_error_from_code("bad_input");
}

std::optional<bool> read_switch(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

ReplyJson assist_status_json(const AssistStore& store) {
    const AssistPrefs prefs = store.prefs();
    const AssistFlags flags = store.flags();
    return ReplyJson{{"enabled", prefs.enabled},
                     {"copy_fallback", prefs.copy_fallback},
                     {"blocked_apps", prefs.blocked_apps},
                     {"shortcuts", flags.shortcuts},
                     {"running", flags.running},
                     {"supported", true},
                     {"dock", prefs.dock}};
}

}  // namespace

CommandReply assist_prefs_command(CommandCall& call) {
    return assist_status_json(call.app().state<assist::AssistHub>()->store());
}

CommandReply assist_set_command(CommandCall& call) {
    const auto assist = call.app().state<assist::AssistHub>();
    // Every argument is read before anything changes: one bad value changes nothing.
    std::optional<bool> values[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!call.arg(i)) continue;
        values[i] = read_switch(*call.arg(i));
        if (!values[i]) return bad_input();
    }
    assist->store().update([&](AssistPrefs& prefs) {
        if (values[0]) prefs.enabled = *values[0];
        if (values[1]) prefs.copy_fallback = *values[1];
        if (values[2]) prefs.dock = *values[2];
    });
    const std::uint64_t changed = assist->store().generation();
    if (values[2]) apply_dock_window(call.app(), assist->store());
    if (assist->notify_prefs_changed()) {
        (void)assist->store().wait_applied(changed, kSettleAfterSet);
    }
    return assist_status_json(assist->store());
}

CommandReply assist_unblock_command(CommandCall& call) {
    const auto assist = call.app().state<assist::AssistHub>();
    const auto name = normalize_app_name(call.text(0));
    if (!name) return bad_input();
    assist->store().update([&](AssistPrefs& prefs) { std::erase(prefs.blocked_apps, *name); });
    assist->notify_prefs_changed();
    return assist_status_json(assist->store());
}

std::uint64_t read_view_seq(const std::optional<std::string>& seq) noexcept {
    if (!seq) return assist::ViewBoard::kNoVersion;
    std::string_view digits(*seq);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return assist::ViewBoard::kNoVersion;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return assist::ViewBoard::kNoVersion;
    return value;
}

CommandReply assist_wait_command(CommandCall& call) {
    auto hub = call.app().state<assist::AssistHub>();
    const std::stop_token turn = hub->view_waits().take(call.window());
    const auto [version, view] =
        hub->board().wait(read_view_seq(call.arg(0)), assist::ViewBoard::kWaitLimit, turn);
    std::string json = assist::view_json(view);
    ReplyJson reply{{"seq", std::to_string(version)}, {"view", ReplyJson::parse(json)}};
    secure_wipe(json.data(), json.capacity());
    return reply;
}

CommandReply assist_action_command(CommandCall& call) {
    const std::optional<assist::AssistCommandKind> kind = assist::popup_action(call.text(0));
    if (!kind) return bad_input();
    assist::AssistCommand command{*kind, {}};
    if (*kind == assist::AssistCommandKind::Pick) {
        const std::optional<std::string>& value = call.arg(1);
        if (!value || !assist::is_group_id(*value)) return bad_input();
        command.group_id = *value;
    }
    if (*kind == assist::AssistCommandKind::Drag) {
        auto window = call.app().get_window(call.window());
        if (!window || !window->start_dragging())
            return engine_client::command_error_from_code("internal");
    }
    call.app().state<assist::AssistHub>()->send(std::move(command));
    return ReplyJson(nullptr);
}

}  // namespace velmir::agent
