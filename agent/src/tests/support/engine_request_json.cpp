/*
 * Serialises the args, parses them into a typed request and sends it, giving back either the
 * engine's document or one error. The request only views the serialised text, so that text has to
 * outlive the call and is wiped after it.
 */
#include "engine_request_json.hpp"

#include <string>

#include "base/secure_bytes.hpp"
#include "engine_client/engine_calls.hpp"
#include "ipc-proto/request.hpp"
#include "json-read/json_read.hpp"

namespace velmir::test {
namespace {

using agent::engine_client::AgentErrorCode;
using agent::engine_client::command_error;
using agent::engine_client::CommandError;

// The request the text names; its texts are views into `args`.
Result<ipc_proto::EngineRequest, CommandError> request_of(std::string_view op,
                                                          std::string_view args) {
    const auto known = ipc_proto::match_engine_op(op);
    if (!known) return command_error(ipc_proto::ErrorCode::bad_request);
    // The dumped JSON has a backslash only where a character was escaped, so a value such as a"b
    // or one with a line break stops here; a view could not hold its decoded form.
    if (args.find('\\') != std::string_view::npos) return command_error(AgentErrorCode::bad_input);
    auto request = ipc_proto::parse_request_args(*known, args);
    if (!request) return command_error(request.error());
    return std::move(request).value();
}

}  // namespace

Result<nlohmann::json, CommandError> call_engine_with_json(
    const ipc_pipe::EngineClientConfig& config, std::string_view op, nlohmann::json args,
    std::optional<std::string_view> bearer) {
    if (bearer && args.is_object()) args["bearer"] = std::string(*bearer);
    std::string text = args.dump();
    json_read::wipe_texts(args);
    // Each branch below replaces this starting value.
    Result<nlohmann::json, CommandError> answer = command_error(ipc_proto::ErrorCode::internal);
    if (auto request = request_of(op, text)) {
        auto called = agent::engine_client::call_engine(config, *request);
        if (called) {
            answer = called->document();
        } else {
            answer = called.error();
        }
    } else if (auto connection = agent::engine_client::connect_engine(config); !connection) {
        answer = connection.error();
    } else {
        answer = request.error();
    }
    secure_wipe(text.data(), text.capacity());
    return answer;
}

}  // namespace velmir::test
