#pragma once
// The engine's results as the pages get them (get_status, the device's identity commands, the
// diagnosis's engine part): written again with the members of every object, at every depth, in
// ascending byte order of their keys. The order the engine wrote is not kept; numbers, texts,
// booleans, arrays and null come out as they came in.

#include <nlohmann/json.hpp>

namespace velmir::agent::engine_client {

nlohmann::ordered_json engine_result_reply(const nlohmann::json& result);

}  // namespace velmir::agent::engine_client
