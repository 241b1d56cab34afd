#include "ipc-proto/engine_op.hpp"

#include <array>

namespace velmir::ipc {
namespace {

constexpr std::array<std::string_view, engine_op_count> op_names{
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
    const auto index = static_cast<std::size_t>(op);
    return index < op_names.size() ? op_names[index] : std::string_view{};
}

std::optional<EngineOp> match_engine_op(std::string_view name) noexcept {
    for (std::size_t i = 0; i < op_names.size(); ++i) {
        if (op_names[i] == name) {
            return static_cast<EngineOp>(i);
        }
    }
    return std::nullopt;
}

}  // namespace velmir::ipc
