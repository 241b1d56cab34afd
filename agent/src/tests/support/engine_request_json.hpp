#pragma once
// An engine call as a test script names it, an operation by name and its args as JSON, made
// through the agent's typed requests: the pipe protocol's own reader turns the args into the
// request, so args the engine would refuse are refused here with the engine's code, and a text
// that would need an escape is "bad_input", as the agent's writer answers. An engine that cannot
// be reached is reported first, as the agent's client reports it.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace velmir::test {

// `bearer`, when given, is added to the args as "bearer"; every copy of it is wiped.
Result<nlohmann::json, agent::engine_client::CommandError> call_engine_with_json(
    const ipc_pipe::EngineClientConfig& config, std::string_view op, nlohmann::json args,
    std::optional<std::string_view> bearer = std::nullopt);

}  // namespace velmir::test
