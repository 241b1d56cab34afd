#pragma once
// The diagnosis: in one reply, what shows why protection does not work on this computer. It asks
// the engine, the service manager, the file system and the system journal, changes nothing, and
// always answers: each source that fails gives its own empty part.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnose/engine_events.hpp"
#include "engine_client/command_error.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace velmir::agent::diagnose {

struct DiagnoseSources {
    const ipc_pipe::EngineClientConfig* engine = nullptr;
    // A development engine is started by hand: no service, files or journal to look at.
    bool development = false;
    std::optional<std::string> program_folder;  // where the agent's program file lies
    std::vector<std::string> manifest_folders;  // where the browsers look for the host's manifest
    EventSource events;
};

// Why the engine's self-check failed, from the call's error code.
std::string engine_error_of(engine_client::CommandErrorCode code);

// {"engine","engine_error","state","service","missing_files","events"} in that order.
nlohmann::ordered_json diagnose_reply(const DiagnoseSources& sources);

}  // namespace velmir::agent::diagnose
