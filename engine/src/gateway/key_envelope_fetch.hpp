#pragma once
// Fetching a group's key envelope from the gateway and opening it with the device's key: the
// encryption path also enforces and raises the key-version floor in "state.sealed".

#include <cstdint>
#include <optional>
#include <string_view>

#include "api-client/gateway_client.hpp"
#include "base/uuid.hpp"
#include "device/operation_context.hpp"
#include "gateway/envelope.hpp"

namespace velmir::engine {

// The current key of the group, never below the version this device last accepted for
// encryption; raises that floor before the key is handed out.
StepResult<GroupKey> get_group_key_for_encrypt(OperationContext& context,
                                               const api_client::GatewayClient& client,
                                               const Uuid& group_id);

// Exactly the asked version of the group's key (APPROVED or SUPERSEDED); the floor is neither
// read nor changed. `item_hash` goes with an audit request only.
StepResult<GroupKey> fetch_decrypt_envelope(OperationContext& context,
                                            const api_client::GatewayClient& client,
                                            const Uuid& group_id, std::uint32_t gdek_version,
                                            std::optional<std::string_view> item_hash);

// The key that opens a token or a file: the item it names goes into the request only when the
// operation is audited, so it is worked out only then.
template <class ItemIdOf>
StepResult<GroupKey> fetch_key_to_open(OperationContext& context,
                                       const api_client::GatewayClient& client,
                                       const Uuid& group_id, std::uint32_t gdek_version,
                                       const ItemIdOf& item_id_of) {
    set_op_gateway_client(context, client);
    std::optional<std::string> item_id;
    if (context.request != nullptr) {
        item_id = item_id_of();
    }
    return fetch_decrypt_envelope(context, client, group_id, gdek_version, item_id);
}

}  // namespace velmir::engine
