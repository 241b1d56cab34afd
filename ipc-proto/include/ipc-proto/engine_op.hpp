#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmir::ipc_proto {

// The pipe operations; the value is the operation's index inside the engine.
enum class EngineOp : std::uint8_t {
    get_status = 0,
    register_device = 1,
    reset_identity = 2,
    create_identity = 3,
    diagnose = 4,
    encrypt = 5,
    decrypt = 6,
    get_operation_status = 7,
    file_encrypt_begin = 8,
    file_decrypt_begin = 9,
    file_chunk = 10,
    file_close = 11,
};

inline constexpr std::size_t kEngineOpCount = static_cast<std::size_t>(EngineOp::file_close) + 1;
static_assert(kEngineOpCount == 12);

// The operation's name on the wire.
std::string_view engine_op_name(EngineOp op) noexcept;

// The operation named exactly (byte for byte) by this text, or none.
std::optional<EngineOp> match_engine_op(std::string_view name) noexcept;

// Operations served to the agent alone; any other caller is refused.
constexpr bool is_agent_only(EngineOp op) noexcept {
    return op == EngineOp::reset_identity || op == EngineOp::create_identity ||
           op == EngineOp::diagnose;
}

}  // namespace velmir::ipc_proto
