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

struct Candidates {
    std::array<EngineOp, 3> ops;
    std::size_t count;
};

// The names grouped by length, so that a name costs one switch and at most three comparisons.
constexpr std::optional<Candidates> candidates_of_length(std::size_t length) noexcept {
    using enum EngineOp;
    switch (length) {
        case 7:
            return Candidates{{encrypt, decrypt, encrypt}, 2};
        case 8:
            return Candidates{{diagnose, diagnose, diagnose}, 1};
        case 10:
            return Candidates{{get_status, file_chunk, file_close}, 3};
        case 14:
            return Candidates{{reset_identity, reset_identity, reset_identity}, 1};
        case 15:
            return Candidates{{register_device, create_identity, register_device}, 2};
        case 18:
            return Candidates{{file_encrypt_begin, file_decrypt_begin, file_encrypt_begin}, 2};
        case 20:
            return Candidates{{get_operation_status, get_operation_status, get_operation_status},
                              1};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string_view engine_op_name(EngineOp op) noexcept {
    const auto index = static_cast<std::size_t>(op);
    return index < op_names.size() ? op_names[index] : std::string_view{};
}

std::optional<EngineOp> match_engine_op(std::string_view name) noexcept {
    const std::optional<Candidates> candidates = candidates_of_length(name.size());
    if (!candidates) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < candidates->count; ++i) {
        const EngineOp op = candidates->ops[i];
        if (op_names[static_cast<std::size_t>(op)] == name) {
            return op;
        }
    }
    return std::nullopt;
}

}  // namespace velmir::ipc
