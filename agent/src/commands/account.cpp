// The bodies of the account's commands.
#include "commands/account.hpp"

#include <algorithm>

#include "account/browser_sign_in.hpp"
#include "account/email_sign_in.hpp"
#include "account/sign_out.hpp"
#include "app/open_in_browser.hpp"
#include "commands/command_call.hpp"
#include "text_checks.hpp"
#include "window_events.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::commands {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;

// A session that is over for this agent: signed out at the dashboard when the settings allow a
// request, its token wiped either way.
void end_session(const AppState& state, std::optional<account::AccountSession> session) {
    if (!session || !state.gateway) return;
    account::sign_out_at_dashboard(*state.gateway, std::move(session->token));
}

std::optional<account::SignInMethod> browser_method(std::string_view provider) {
    if (provider == "google") return account::SignInMethod::Google;
    if (provider == "github") return account::SignInMethod::Github;
    return std::nullopt;
}

}  // namespace

CommandReply session_info_command(CommandCall& call) {
    return account::session_info_json(call.state().account.session.info());
}

CommandReply logout_command(CommandCall& call) {
    AppState& state = call.state();
    end_session(state, state.account.session.take());
    workspace::file_manager_verbs().remove();
    return account::session_info_json(account::SessionInfo{});
}

CommandReply login_command(CommandCall& call) {
    AppState& state = call.state();
    const std::string& email = call.text(0);
    const std::string& password = call.text(1);
    // Bad input is told before bad settings; nothing is sent for either. The password is wiped
    // with the call's arguments.
    if (auto checked = account::check_sign_in_input(email, password); !checked)
        return checked.error();
    if (!state.gateway) return state.gateway.error();
    auto signed_in = account::sign_in_with_email(*state.gateway, email, password);
    if (!signed_in) return signed_in.error();
    // The session it replaces goes without a word to the dashboard.
    static_cast<void>(
        state.account.session.sign_in(std::move(*signed_in), account::SignInMethod::Password));
    return account::session_info_json(state.account.session.info());
}

CommandReply social_login_command(CommandCall& call) {
    AppState& state = call.state();
    const std::string& provider = call.text(0);
    const auto method = browser_method(provider);
    const auto& enabled = state.info.social;
    if (!method || std::find(enabled.begin(), enabled.end(), provider) == enabled.end()) {
        return command_error(AgentErrorCode::not_configured);
    }
    if (!state.gateway) return state.gateway.error();
    auto signed_in = account::sign_in_in_browser(state.account, *state.gateway, provider);
    if (!signed_in) return signed_in.error();
    auto replaced = state.account.session.sign_in(std::move(*signed_in), *method);
    const account::SessionInfo info = state.account.session.info();
    end_session(state, std::move(replaced));
    // The person comes back from the browser to the window that asked.
    show_main_window(call.app());
    return account::session_info_json(info);
}

CommandReply social_open_command(CommandCall& call) {
    AppState& state = call.state();
    auto opened =
        account::open_pending_sign_in(state.account, state.run_folder, state.open_browser);
    if (!opened) return opened.error();
    return ReplyJson(*opened);
}

CommandReply social_link_command(CommandCall& call) {
    const auto link = account::pending_sign_in_link(call.state().account);
    if (!link) return ReplyJson(nullptr);
    return ReplyJson(std::string(*link));
}

CommandReply social_cancel_command(CommandCall& call) {
    account::cancel_browser_sign_in(call.state().account);
    return ReplyJson(nullptr);
}

}  // namespace velmir::agent::commands
