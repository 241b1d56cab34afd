#pragma once
// The engine's operations as both ends of the pipe know them: one entry each in kEngineOps, in the
// order of EngineOp, with its name on the wire, its argument reader and whether only the agent may
// call it. The engine's own table (engine/src/serve/engine_ops.cpp) gives each its admission and
// body; the agent names its calls from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "ipc-proto/error_code.hpp"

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

struct EngineRequest;  // ipc-proto/request.hpp
using ArgsParse = Result<EngineRequest, ErrorCode>;

// Each checks the exact JSON text of a request's `args` (an object) for the operation; defined in
// request.cpp, beside the records they fill.
namespace read_args {
ArgsParse none(EngineOp op, std::string_view text) noexcept;
ArgsParse confirmed(EngineOp op, std::string_view text) noexcept;
ArgsParse register_device(EngineOp op, std::string_view text) noexcept;
ArgsParse encrypt(EngineOp op, std::string_view text) noexcept;
ArgsParse decrypt(EngineOp op, std::string_view text) noexcept;
ArgsParse operation_status(EngineOp op, std::string_view text) noexcept;
ArgsParse file_encrypt(EngineOp op, std::string_view text) noexcept;
ArgsParse file_decrypt(EngineOp op, std::string_view text) noexcept;
ArgsParse file_chunk(EngineOp op, std::string_view text) noexcept;
ArgsParse file_close(EngineOp op, std::string_view text) noexcept;
}  // namespace read_args

struct EngineOpEntry {
    EngineOp op;
    std::string_view name;  // on the wire
    ArgsParse (*read_args)(EngineOp op, std::string_view text) noexcept;
    bool agent_only = false;  // any other caller is refused
};

inline constexpr std::array kEngineOps{
    EngineOpEntry{EngineOp::get_status, "get_status", read_args::none},
    EngineOpEntry{EngineOp::register_device, "register_device", read_args::register_device},
    EngineOpEntry{EngineOp::reset_identity, "reset_identity", read_args::confirmed, true},
    EngineOpEntry{EngineOp::create_identity, "create_identity", read_args::none, true},
    EngineOpEntry{EngineOp::diagnose, "diagnose", read_args::none, true},
    EngineOpEntry{EngineOp::encrypt, "encrypt", read_args::encrypt},
    EngineOpEntry{EngineOp::decrypt, "decrypt", read_args::decrypt},
    EngineOpEntry{EngineOp::get_operation_status, "get_operation_status",
                  read_args::operation_status},
    EngineOpEntry{EngineOp::file_encrypt_begin, "file_encrypt_begin", read_args::file_encrypt},
    EngineOpEntry{EngineOp::file_decrypt_begin, "file_decrypt_begin", read_args::file_decrypt},
    EngineOpEntry{EngineOp::file_chunk, "file_chunk", read_args::file_chunk},
    EngineOpEntry{EngineOp::file_close, "file_close", read_args::file_close},
};

inline constexpr std::size_t kEngineOpCount = kEngineOps.size();

namespace detail {
// Each operation at its own index, each name once.
consteval bool in_op_order() {
    for (std::size_t i = 0; i < kEngineOpCount; ++i) {
        if (static_cast<std::size_t>(kEngineOps[i].op) != i || kEngineOps[i].name.empty()) {
            return false;
        }
        for (std::size_t j = i + 1; j < kEngineOpCount; ++j) {
            if (kEngineOps[j].name == kEngineOps[i].name) return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::in_op_order());

// The operation's name on the wire.
constexpr std::string_view engine_op_name(EngineOp op) noexcept {
    const auto index = static_cast<std::size_t>(op);
    return index < kEngineOpCount ? kEngineOps[index].name : std::string_view{};
}

// The operation named exactly (byte for byte) by this text, or none.
constexpr std::optional<EngineOp> match_engine_op(std::string_view name) noexcept {
    for (const EngineOpEntry& entry : kEngineOps) {
        if (entry.name == name) return entry.op;
    }
    return std::nullopt;
}

// Operations served to the agent alone; any other caller is refused.
constexpr bool is_agent_only(EngineOp op) noexcept {
    const auto index = static_cast<std::size_t>(op);
    return index < kEngineOpCount && kEngineOps[index].agent_only;
}

}  // namespace velmir::ipc_proto
