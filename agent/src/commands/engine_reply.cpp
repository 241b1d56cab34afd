/*
 * Returns a failed call's error first, so the outcome is dereferenced only when it holds a result.
 */
#include "commands/engine_reply.hpp"

namespace velmir::agent::commands {

CommandReply engine_reply(
    Result<engine_client::EngineResult, engine_client::CommandError> outcome) {
    if (!outcome) return outcome.error();
    return engine_result_reply(*outcome);
}

}  // namespace velmir::agent::commands
