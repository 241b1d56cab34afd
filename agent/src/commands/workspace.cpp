// The body of the command "workspace": the workspace, and on success the file manager's verbs
// rewritten from its groups. A failed load leaves the verbs as they were.
#include "commands/account.hpp"
#include "commands/command_call.hpp"
#include "workspace/fetch_workspace.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent {

CommandReply workspace_command(CommandCall& call) {
    AppState& state = call.state();
    SessionId session = 0;
    auto workspace = fetch_workspace(state, session);
    if (!workspace) return workspace.error();
    // Only while the session it was loaded for is still signed in: a sign-out (or another
    // sign-in) while it loaded has already written its own list.
    file_manager_verbs().write_if(file_manager_verbs_of(*workspace),
                                  [&] { return state.account.session.holds(session); });
    return workspace_reply_json(*workspace);
}

}  // namespace velmir::agent
