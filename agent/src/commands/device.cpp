// The bodies of the device's commands.
#include "commands/device.hpp"

#include "account/email_sign_in.hpp"
#include "account/password_check.hpp"
#include "account/sign_out.hpp"
#include "commands/command_call.hpp"
#include "commands/engine_reply.hpp"
#include "engine_client/engine_calls.hpp"
#include "text_checks.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::commands {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

// A fresh proof that the person at the keyboard holds the account, on a copy of the live session
// (the password re-check runs without the session mutex): the password again at the dashboard,
// or without one a browser sign-in less than five minutes old.
Result<void, CommandError> prove_account(AppState& state, const GatewayConfig& gateway,
                                         const account::LiveSession& live,
                                         std::string_view password) {
    if (!password.empty()) return account::recheck_password(gateway, live.token(), password);
    const account::AccountSession& session = live.session();
    const auto age = account::session_age(session, state.account.clock->now());
    const bool fresh =
        std::chrono::duration_cast<std::chrono::seconds>(age) < account::kReauthWindow;
    if (session.method != account::SignInMethod::Password && fresh) return {};
    return command_error(AgentErrorCode::reauth_required);
}

// What the page is told when the engine could not reset: a wait or a missing service as they
// are, anything else one code that says nothing was changed.
CommandError filter_reset_error(CommandError error) {
    if (error.code == ipc_proto::ErrorCode::timeout ||
        error.code == ipc_proto::ErrorCode::rate_limited ||
        error.code == ipc_proto::ErrorCode::engine_unavailable) {
        return error;
    }
    return command_error(AgentErrorCode::reset_failed);
}

}  // namespace

CommandReply get_status_command(CommandCall& call) {
    return engine_reply(
        engine_client::call_engine(call.state().engine_client, ipc_proto::EngineOp::get_status));
}

CommandReply create_identity_command(CommandCall& call) {
    AppState& state = call.state();
    // Only the check: the token is not sent.
    if (auto live = state.account.session.check_live(); !live) return live.error();
    return engine_reply(
        engine_client::call_engine(state.engine_client, ipc_proto::EngineOp::create_identity));
}

CommandReply register_device_command(CommandCall& call) {
    AppState& state = call.state();
    std::string_view name;
    if (const auto& given = call.arg(0)) name = trim_unicode_white_space(*given);
    if (!name.empty() && !check_display_name(name)) return command_error(AgentErrorCode::bad_input);
    return engine_reply(state.account.session.use([&](const account::LiveSession& live) {
        const ipc_proto::RegisterArgs args{
            live.token(), name.empty() ? std::nullopt : std::optional<std::string_view>(name)};
        return engine_client::call_engine(state.engine_client,
                                          {ipc_proto::EngineOp::register_device, args});
    }));
}

CommandReply reset_identity_command(CommandCall& call) {
    AppState& state = call.state();
    const std::string& password = call.text(1);  // wiped with the call's arguments
    if (trim_unicode_white_space(call.text(0)) != "RESET") {
        return command_error(AgentErrorCode::confirmation_mismatch);
    }
    if (password.size() > account::kMaxPasswordBytes)
        return command_error(AgentErrorCode::wrong_password);
    if (!state.gateway) return state.gateway.error();
    {
        auto live = state.account.session.check_live();
        if (!live) return live.error();
        if (auto proved = prove_account(state, *state.gateway, *live, password); !proved) {
            return proved.error();
        }
    }
    // The box may stay open for as long as the person likes: no lock is held meanwhile.
    if (!state.confirm_reset(call.app())) return command_error(AgentErrorCode::cancelled);
    auto reset =
        engine_client::call_engine(state.engine_client, ipc_proto::EngineOp::reset_identity);
    if (!reset) return filter_reset_error(std::move(reset.error()));
    // A new identity is registered nowhere: the account signs in again. Whatever session is
    // there now goes, signed out after the mutex has gone.
    if (auto session = state.account.session.take()) {
        account::sign_out_at_dashboard(*state.gateway, std::move(session->token));
    }
    // As at sign-out, the file managers' entries of that account go with it.
    workspace::file_manager_verbs().remove();
    return engine_result_reply(*reset);
}

}  // namespace velmir::agent::commands
