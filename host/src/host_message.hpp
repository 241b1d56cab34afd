#pragma once
// The checks the host makes on one message from the browser before anything reaches the engine.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "ipc-proto/error_code.hpp"

namespace velmir::host {

// The message goes to the engine as it came; `id` is a view into the message.
struct Forward {
    std::string_view id;
};

// The host answers itself: the code and the id to echo (a view into the message), none for null.
struct Refuse {
    ipc_proto::ErrorCode code;
    std::optional<std::string_view> id;
};

using HostDecision = std::variant<Forward, Refuse>;

// The engine's own request rules (so both ends judge a request alike), then the refusal of the
// operations served to the agent alone, so the engine never hears of them from the host.
HostDecision check_host_message(std::span<const std::uint8_t> message) noexcept;

}  // namespace velmir::host
