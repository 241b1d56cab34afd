#include "commands/engine_reply.hpp"

namespace velmir::agent {

CommandReply engine_reply(Result<nlohmann::json, engine_client::CommandError> outcome) {
    if (!outcome) return outcome.error();
    return engine_result_reply(*outcome);
}

}  // namespace velmir::agent
