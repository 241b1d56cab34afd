// The bodies of the Dock's and the tools panel's commands.
#include "commands/dock.hpp"

#include <charconv>
#include <stop_token>

#include "commands/command_call.hpp"
#include "dock/dock_panels.hpp"
#include "dock/dock_session.hpp"
#include "dock/dock_window.hpp"
#include "dock/tools_window.hpp"
#include "window_events.hpp"
#include "window_table.hpp"

namespace velmir::agent::commands {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;

// A decimal floating-point number, the whole text: digits with an optional sign, point and
// exponent, or "inf", "infinity" and "nan" in any case.
std::optional<double> read_decimal(std::string_view text) {
    // std::from_chars takes no leading "+", so one is dropped: "+12.5" reads as 12.5. With a
    // second sign the plus stays and the parse fails; otherwise "+-5" would read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    // std::from_chars also takes the form "nan(...)", which the parenthesis rules out here.
    if (text.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The number must use up the whole text: "300px" stops at the "p" and gives none, as does
    // empty text or a value out of a double's range, such as "1e999".
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

void resize_tools(const shell_fw::AppHandle& app, int height) {
    dock::ToolsPanelState& panel = app.state<dock::DockPanels>()->tools;
    // Stored before the window is looked up, so the height is kept even when there is no window to
    // resize yet.
    panel.height.store(height);
    auto tools = app.get_window(window_label(AgentWindow::Tools));
    if (!tools) return;
    // A panel that was dragged away keeps its position and only changes size; any other is placed
    // anew.
    if (panel.placed_away.load()) {
        tools->set_inner_size({kToolsWidth, height});
    } else {
        dock::place_tools_window(app, *tools);
    }
}

}  // namespace

CommandReply dock_wait_command(CommandCall& call) {
    const std::optional<std::string>& seen = call.arg(0);
    // The token is taken for the calling window before the wait starts and handed to each pause,
    // so a stop request can reach a wait already under way.
    const std::stop_token turn =
        call.app().state<dock::DockPanels>()->session_waits.take(call.window());
    const bool signed_in = dock::wait_dock_signed_in(
        call.state().account.session, dock::seen_state(seen), platform::system_monotonic_clock(),
        [&turn](std::chrono::milliseconds step) { return pause_unless_stopped(step, turn); });
    return ReplyJson{{"signed_in", signed_in}};
}

CommandReply dock_action_command(CommandCall& call) {
    const std::string& action = call.text(0);
    const shell_fw::AppHandle& app = call.app();
    if (action == "open") {
        dock::toggle_tools_window(app);
    } else if (action == "drag") {
        auto dock = app.get_window(window_label(AgentWindow::Dock));
        // A missing window and a drag that would not start give the same "internal" error; only an
        // unknown action is "bad_input".
        if (!dock || !dock->start_dragging()) return command_error(ipc_proto::ErrorCode::internal);
    } else if (action == "menu") {
        auto dock = app.get_window(window_label(AgentWindow::Dock));
        if (!dock || !dock->popup_menu(dock::dock_menu()))
            return command_error(ipc_proto::ErrorCode::internal);
    } else {
        return command_error(AgentErrorCode::bad_input);
    }
    return ReplyJson(nullptr);
}

CommandReply tools_action_command(CommandCall& call) {
    const std::string& action = call.text(0);
    const shell_fw::AppHandle& app = call.app();
    dock::ToolsPanelState& panel = app.state<dock::DockPanels>()->tools;
    if (action == "drag") {
        // Set before the drag starts, so a "resize" that comes during the move does not put the
        // panel back in its place.
        panel.placed_away.store(true);
        auto tools = app.get_window(window_label(AgentWindow::Tools));
        if (!tools || !tools->start_dragging())
            return command_error(ipc_proto::ErrorCode::internal);
    } else if (action == "close") {
        dock::hide_tools_window(app);
    } else if (action == "resize") {
        const std::optional<std::string>& value = call.arg(1);
        const auto asked = value ? read_decimal(*value) : std::nullopt;
        // A missing value and an unreadable one end alike here.
        if (!asked) return command_error(AgentErrorCode::bad_input);
        // A number for which tools_height_for gives no height changes nothing, and the action
        // still succeeds.
        if (const auto height = dock::tools_height_for(*asked)) resize_tools(app, *height);
    } else if (action == "loaded") {
        panel.page_loaded.store(true);
        // The exchange reads and clears the flag in one step, so a pending drop is passed to the
        // page once, even if "loaded" arrives twice.
        if (panel.drop_pending.exchange(false)) {
            if (auto tools = app.get_window(window_label(AgentWindow::Tools)))
                tools->eval(dom_event_script(DomEvent::FileDrop));
        }
    } else if (action == "open_main") {
        dock::hide_tools_window(app);
        show_main_with_event(app, DomEvent::OpenTools);
    } else {
        return command_error(AgentErrorCode::bad_input);
    }
    return ReplyJson(nullptr);
}

}  // namespace velmir::agent::commands
