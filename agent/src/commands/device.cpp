// The bodies of the device's commands.
#include "commands/device.hpp"

#include "commands/command_call.hpp"
#include "engine_client/engine_calls.hpp"

namespace velmir::agent {

CommandReply get_status_command(CommandCall& call) {
    return engine_client::call_engine(call.state().engine_client, "get_status",
                                      nlohmann::json::object());
}

}  // namespace velmir::agent
