// The bodies of Desktop Assist's commands: the popup's long poll and actions, and the Settings
// page's status, switches and block list.
#include "commands/assist.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "assist/assist_hub.hpp"
#include "base/uuid.hpp"
#include "commands/command_call.hpp"
#include "dock/dock_window.hpp"
#include "shell-fw/json_write.hpp"

namespace velmir::agent::commands {
namespace {

// The longest wait for the worker to apply new preferences before the flags are read for the
// answer. A fixed pause was not enough on a loaded machine: the answer said the shortcuts were
// off while the worker was still taking them.
constexpr auto kSettleAfterSet = std::chrono::seconds(2);

CommandReply bad_input() {
    return engine_client::command_error(engine_client::AgentErrorCode::bad_input);
}

// A length in logical pixels, as the page writes it: decimal digits, 1 to 100000.
std::optional<int> read_length(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 100000)
        return std::nullopt;
    return value;
}

// The value of a "fit": "<seq>:<width>x<height>", the view's version and its size on screen.
std::optional<assist::AssistCommand> read_fit(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string_view text(*value);
    const std::size_t colon = text.find(':');
    const std::size_t times = text.find('x', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || times == std::string_view::npos) return std::nullopt;
    const std::uint64_t version = read_view_seq(std::string(text.substr(0, colon)));
    const auto width = read_length(text.substr(colon + 1, times - colon - 1));
    const auto height = read_length(text.substr(times + 1));
    if (version == assist::ViewBoard::kNoVersion || !width || !height) return std::nullopt;
    assist::AssistCommand command{assist::AssistCommandKind::Fit, {}};
    command.version = version;
    command.size = {*width, *height};
    return command;
}

std::optional<bool> read_switch(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

ReplyJson assist_status_json(const assist::AssistStore& store) {
    const assist::AssistPrefs prefs = store.prefs();
    const assist::AssistFlags flags = store.flags();
    return ReplyJson{{"enabled", prefs.enabled},
                     {"copy_fallback", prefs.copy_fallback},
                     {"blocked_apps", prefs.blocked_apps},
                     {"shortcuts", flags.shortcuts},
                     {"running", flags.running},
                     {"supported", flags.supported},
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
    assist->store().update([&](assist::AssistPrefs& prefs) {
        if (values[0]) prefs.enabled = *values[0];
        if (values[1]) prefs.copy_fallback = *values[1];
        if (values[2]) prefs.dock = *values[2];
    });
    const std::uint64_t changed = assist->store().generation();
    if (values[2]) dock::apply_dock_window(call.app(), assist->store());
    if (assist->notify_prefs_changed()) {
        (void)assist->store().wait_applied(changed, kSettleAfterSet);
    }
    return assist_status_json(assist->store());
}

CommandReply assist_unblock_command(CommandCall& call) {
    const auto assist = call.app().state<assist::AssistHub>();
    const auto name = assist::normalize_app_name(call.text(0));
    if (!name) return bad_input();
    assist->store().update(
        [&](assist::AssistPrefs& prefs) { std::erase(prefs.blocked_apps, *name); });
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
    // Made from the view itself, not read back from its text: a reader's buffers would keep a
    // card's plaintext unwiped. The answer wipes every text of the reply once it went out.
    ReplyJson reply = shell_fw::json_record(3);
    reply["seq"] = std::to_string(version);
    reply["view"] = assist::view_document(view);
    // The size the view's kind takes: the page lays the view out at it, whatever the window's.
    const assist::ViewSize size = assist::view_size(assist::kind_of(view));
    reply["size"] = {{"width", size.width}, {"height", size.height}};
    return reply;
}

CommandReply assist_action_command(CommandCall& call) {
    const std::optional<assist::AssistCommandKind> kind = assist::popup_action(call.text(0));
    if (!kind) return bad_input();
    assist::AssistCommand command{*kind, {}};
    if (*kind == assist::AssistCommandKind::Fit) {
        auto fit = read_fit(call.arg(1));
        if (!fit) return bad_input();
        command = std::move(*fit);
    }
    if (*kind == assist::AssistCommandKind::Pick) {
        const std::optional<std::string>& value = call.arg(1);
        if (!value || !parse_uuid(*value)) return bad_input();
        command.group_id = *value;
    }
    if (*kind == assist::AssistCommandKind::Drag) {
        auto window = call.app().get_window(call.window());
        if (!window || !window->start_dragging())
            return engine_client::command_error(ipc_proto::ErrorCode::internal);
    }
    call.app().state<assist::AssistHub>()->send(std::move(command));
    return ReplyJson(nullptr);
}

}  // namespace velmir::agent::commands
