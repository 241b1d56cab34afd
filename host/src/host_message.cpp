#include "host_message.hpp"

#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::host {

HostDecision check_host_message(std::span<const std::uint8_t> message) noexcept {
    const ipc_proto::RequestParse parse = ipc_proto::parse_request(message);
    if (!parse) {
        return Refuse{parse.error().code, parse.error().id};
    }
    const auto& parsed = parse.value();
    if (ipc_proto::is_agent_only(parsed.request.op)) {
        return Refuse{ipc_proto::ErrorCode::unauthorized_caller, parsed.id};
    }
    return Forward{parsed.id};
}

}  // namespace velmir::host
