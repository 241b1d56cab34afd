// The body of the command "workspace": the workspace, and on success the file manager's verbs
// rewritten from its groups. A failed load leaves the verbs as they were.
#include "commands/account.hpp"
#include "commands/command_call.hpp"
#include "workspace/fetch_workspace.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent {

CommandReply workspace_command(CommandCall& call) {
    auto workspace = fetch_workspace(call.state());
    if (!workspace) return workspace.error();
    file_manager_verbs().write(file_manager_verbs_of(*workspace));
    return workspace_reply_json(*workspace);
}

}  // namespace velmir::agent
