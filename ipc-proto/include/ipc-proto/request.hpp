#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "base/data_kind.hpp"
#include "base/result.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/error_code.hpp"

namespace velmir::ipc_proto {

// Every text below is a view into the request payload: a parsed request is valid only while the
// payload buffer lives, and nothing of the payload is copied.

using velmir::DataKind;

// get_status, create_identity, diagnose; also reset_identity once its confirmation passed.
struct NoArgs {};

struct RegisterArgs {
    std::string_view bearer;
    std::optional<std::string_view> device_name;
};

struct EncryptArgs {
    std::string_view bearer;
    std::string_view group_id;
    std::string_view user_id;
    std::string_view plaintext;  // base64url text
    DataKind data_kind = DataKind::text;
    std::optional<std::string_view> mime_type;
};

struct DecryptArgs {
    std::string_view bearer;
    std::string_view token;
    DataKind data_kind = DataKind::text;
    std::optional<std::string_view> mime_type;
};

struct OperationStatusArgs {
    std::string_view request_id;
};

struct FileEncryptArgs {
    std::string_view bearer;
    std::string_view group_id;
    std::string_view user_id;
    std::uint64_t size = 0;
    std::optional<std::string_view> mime_type;
};

struct FileDecryptArgs {
    std::string_view bearer;
    std::string_view header;  // 118 base64url characters
    std::optional<std::string_view> mime_type;
};

struct FileChunkArgs {
    std::string_view session;  // 22 base64url characters
    std::uint64_t index = 0;
    std::string_view data;  // base64url text
};

struct FileCloseArgs {
    std::string_view session;  // 22 base64url characters
};

using RequestArgs =
    std::variant<NoArgs, RegisterArgs, EncryptArgs, DecryptArgs, OperationStatusArgs,
                 FileEncryptArgs, FileDecryptArgs, FileChunkArgs, FileCloseArgs>;

// A request whose every field passed its rule.
struct EngineRequest {
    EngineOp op;
    RequestArgs args;
};

struct ParsedRequest {
    std::string_view id;
    EngineRequest request;
};

// Why a request was refused (bad_request, unsupported_version or too_large) and the id to echo,
// none when no valid id could be read.
struct RequestRefusal {
    ErrorCode code;
    std::optional<std::string_view> id;
};

using RequestParse = Result<ParsedRequest, RequestRefusal>;

// Checks one JSON request payload (first byte not 0x00). A payload above the request limit is
// too_large with no id.
RequestParse parse_request(std::string_view payload) noexcept;
RequestParse parse_request(std::span<const std::uint8_t> payload) noexcept;

// Checks the exact JSON text of a request's `args` for the operation, with its reader in
// kEngineOps.
ArgsParse parse_request_args(EngineOp op, std::string_view args) noexcept;

// The request id rule: 8 to 64 bytes, each 0x21 to 0x7E.
bool is_valid_request_id(std::string_view id) noexcept;

}  // namespace velmir::ipc_proto
