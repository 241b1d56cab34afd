// The bodies of the app's commands.
#include "commands/app.hpp"

#include "app/app_info.hpp"
#include "commands/command_call.hpp"
#include "diagnose/diagnose_job.hpp"
#include "platform/program_location.hpp"

namespace velmir::agent {

CommandReply app_info_command(CommandCall& call) {
    return app_info_reply(call.state().info);
}

CommandReply diagnose_command(CommandCall& call) {
    const AppState& state = call.state();
    return diagnose::diagnose_reply({.engine = &state.engine_client,
                                     .development = state.info.engine == "development",
                                     .program_folder = platform::own_program_folder(),
                                     .events = state.diagnose_events});
}

}  // namespace velmir::agent
