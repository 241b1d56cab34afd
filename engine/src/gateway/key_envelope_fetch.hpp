#pragma once
// Fetching a group's key envelope from the gateway and opening it with the device's key: the
// encryption path also enforces and raises the key-version floor in "state.sealed".

#include <cstdint>
#include <optional>
#include <string_view>

#include "api-client/gateway_client.hpp"
#include "device/operation_context.hpp"
#include "gateway/envelope.hpp"

namespace velmir::engine {

// The current key of the group (36-byte lowercase UUID text), never below the version this
// device last accepted for encryption; raises that floor before the key is handed out.
StepResult<GroupKey> get_group_key_for_encrypt(OperationContext& context,
                                               const api_client::GatewayClient& client,
                                               std::string_view group_id);

// Exactly the asked version of the group's key (APPROVED or SUPERSEDED); the floor is neither
// read nor changed. `item_hash` goes with an audit request only.
StepResult<GroupKey> fetch_decrypt_envelope(OperationContext& context,
                                            const api_client::GatewayClient& client,
                                            std::string_view group_id, std::uint32_t gdek_version,
                                            std::optional<std::string_view> item_hash);

}  // namespace velmir::engine
