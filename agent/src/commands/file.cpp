// The bodies of the file commands. file_progress, file_cancel, file_reveal, file_dropped and
// file_intake are answered inside the dispatcher call (file_reveal's own work then goes on on the
// blocking pool); file_run waits for the whole run and file_browse for the dialog on the blocking
// pool.
#include "commands/file.hpp"

#include "commands/command_call.hpp"
#include "dock/file_windows.hpp"
#include "file/file_browse.hpp"
#include "file/file_choice.hpp"
#include "file/file_intake.hpp"
#include "file/file_job.hpp"
#include "file/file_reveal.hpp"
#include "shell-fw/launch_token.hpp"

namespace velmir::agent::commands {

CommandReply file_run_command(CommandCall& call) {
    AppState& state = call.state();
    auto reply = file::file_run_job({state.engine_client, state.account.session, state.file},
                                    std::move(call.arg(0)), call.window());
    if (!reply) return reply.error();
    return file::file_run_reply_json(*reply);
}

CommandReply file_progress_command(CommandCall& call) {
    return file::file_progress_json(call.state().file, call.window());
}

CommandReply file_cancel_command(CommandCall& call) {
    call.state().file.job.request_cancel();
    return ReplyJson(nullptr);
}

CommandReply file_reveal_command(CommandCall& call) {
    const auto last = call.state().file.last_output.with([](const auto& path) { return path; });
    if (!last) return engine_client::command_error(engine_client::AgentErrorCode::no_file);
    // Taken now, on the window thread, while the press that asked is the app's last: it lets the
    // file manager's window come to the front.
    auto token = shell_fw::launch_token(call.app());
    // The bus may first have to start a file manager: that is waited for away from the windows,
    // and the page has its answer now. A failure there has nobody left to tell.
    call.app().spawn_blocking([path = std::move(*last), token = std::move(token)] {
        (void)file::reveal_file(path, token);
    });
    return ReplyJson(nullptr);
}

CommandReply file_dropped_command(CommandCall& call) {
    return file::take_dropped_file_snapshot(call.state().file);
}

CommandReply file_intake_command(CommandCall& call) {
    return file::take_tools_intake(call.state().file);
}

CommandReply file_browse_command(CommandCall& call) {
    const auto windows = dock::make_file_windows(call.app());
    return file::browse_for_file(call.state().file, *windows, call.window(), call.arg(0));
}

}  // namespace velmir::agent::commands
