#include "commands/assist.hpp"

#include <charconv>
#include <cstdint>

#include "assist/assist_hub.hpp"
#include "commands/command_call.hpp"

namespace velmir::agent {
namespace {

engine_client::CommandError bad_input() {
    return engine_client::command_error_from_code("bad_input");
}

}  // namespace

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
    const auto [version, view] = hub->board().wait(read_view_seq(call.arg(0)));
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
