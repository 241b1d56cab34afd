// The bodies of the app's commands.
#include "commands/app.hpp"

#include "app/app_info.hpp"
#include "commands/command_call.hpp"

namespace velmir::agent {

CommandReply app_info_command(CommandCall& call) {
    return app_info_reply(call.state().info);
}

}  // namespace velmir::agent
