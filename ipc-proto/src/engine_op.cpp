/*
 * Turns operations into their wire names and back through one table indexed by the enumerator's
 * value, so the table must keep the enumerators' order.
 */
#include "ipc-proto/engine_op.hpp"

#include <array>

namespace velmir::ipc_proto {
namespace {

constexpr std::array<std::string_view, kEngineOpCount> kOpNames{
    "get_status",
    "register_device",
    "reset_identity",
    "create_identity",
    "diagnose",
    "encrypt",
    "decrypt",
    "get_operation_status",
    "file_encrypt_begin",
    "file_decrypt_begin",
    "file_chunk",
    "file_close",
};

}  // namespace

std::string_view engine_op_name(EngineOp op) noexcept {
    // A value past the table gives an empty name instead of an out-of-bounds read.
    const auto index = static_cast<std::size_t>(op);
    return index < kOpNames.size() ? kOpNames[index] : std::string_view{};
}

std::optional<EngineOp> match_engine_op(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kOpNames.size(); ++i) {
        if (kOpNames[i] == name) {
            return static_cast<EngineOp>(i);
        }
    }
    return std::nullopt;
}

}  // namespace velmir::ipc_proto
