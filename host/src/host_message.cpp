#include "host_message.hpp"

#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::host {

HostDecision check_host_message(std::span<const std::uint8_t> message) noexcept {
    const ipc::RequestParse parse = ipc::parse_request(message);
    if (const auto* refusal = std::get_if<ipc::RequestRefusal>(&parse)) {
        return Refuse{refusal->code, refusal->id};
    }
    const auto& parsed = std::get<ipc::ParsedRequest>(parse);
    if (ipc::is_agent_only(parsed.request.op)) {
        return Refuse{ipc::ErrorCode::unauthorized_caller, parsed.id};
    }
    return Forward{parsed.id};
}

}  // namespace velmir::host
