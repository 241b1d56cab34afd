/*
 * Builds log events whose id is a base number plus the enum value, and writes those whose level
 * passes.
 */
#include "engine/events.hpp"

namespace velmir::engine {
namespace events {

EngineEvent caller_refused(ipc_pipe::CallerRefusal reason) {
    return {6030 + static_cast<std::uint32_t>(reason), LogLevel::Warn,
            "pipe caller refused: not a signed Velmir program"};
}

// The text is the same for every code, so the id tells them apart: value 7 logs as 6107, and 100
// would collide with the renewal ids.
EngineEvent operation_failed(ipc_proto::ErrorCode code) {
    return {6100 + static_cast<std::uint32_t>(code), LogLevel::Warn, "operation failed"};
}

EngineEvent certificate_renewal_failed(ipc_proto::ErrorCode code) {
    return {6200 + static_cast<std::uint32_t>(code), LogLevel::Warn,
            "client certificate renewal failed; the current one is kept"};
}

}  // namespace events

void log_event(platform::EngineLog& log, const EngineEvent& event) {
    if (platform::log_level_passes(event.level)) log.log({event.level, event.id, event.text});
}

}  // namespace velmir::engine
