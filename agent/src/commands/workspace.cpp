// The body of the command "workspace": the workspace, and on success the file manager's verbs
// rewritten from its groups. A failed load leaves the verbs as they were.
#include "commands/account.hpp"
#include "commands/command_call.hpp"
#include "workspace/fetch_workspace.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::commands {

CommandReply workspace_command(CommandCall& call) {
    AppState& state = call.state();
    account::SessionId session = 0;
    auto loaded = workspace::fetch_workspace(
        {state.engine_client, state.gateway, state.account.session, state.account.workspace_loads},
        session);
    if (!loaded) return loaded.error();
    // Only while the session it was loaded for is still signed in: a sign-out (or another
    // sign-in) while it loaded has already written its own list.
    workspace::file_manager_verbs().write_if(workspace::file_manager_verbs_of(*loaded),
                                             [&] { return state.account.session.holds(session); });
    return workspace::workspace_reply_json(*loaded);
}

}  // namespace velmir::agent::commands
