#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "base/data_kind.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/error_code.hpp"

namespace velmir::ipc_proto {

// Every text below is a view into the request payload: a parsed request is valid only while the
// payload buffer lives, and nothing of the payload is copied.

using velmir::DataKind;

// get_status, create_identity, diagnose; also reset_identity once its confirmation passed.
struct NoArgs {
    friend bool operator==(const NoArgs&, const NoArgs&) = default;
};

struct RegisterArgs {
    std::string_view bearer;
    std::optional<std::string_view> device_name;

    friend bool operator==(const RegisterArgs&, const RegisterArgs&) = default;
};

struct EncryptArgs {
    std::string_view bearer;
    std::string_view group_id;
    std::string_view user_id;
    std::string_view plaintext;  // base64url text
    DataKind data_kind = DataKind::text;
    std::optional<std::string_view> mime_type;

    friend bool operator==(const EncryptArgs&, const EncryptArgs&) = default;
};

struct DecryptArgs {
    std::string_view bearer;
    std::string_view token;
    DataKind data_kind = DataKind::text;
    std::optional<std::string_view> mime_type;

    friend bool operator==(const DecryptArgs&, const DecryptArgs&) = default;
};

struct OperationStatusArgs {
    std::string_view request_id;

    friend bool operator==(const OperationStatusArgs&, const OperationStatusArgs&) = default;
};

struct FileEncryptArgs {
    std::string_view bearer;
    std::string_view group_id;
    std::string_view user_id;
    std::uint64_t size = 0;
    std::optional<std::string_view> mime_type;

    friend bool operator==(const FileEncryptArgs&, const FileEncryptArgs&) = default;
};

struct FileDecryptArgs {
    std::string_view bearer;
    std::string_view header;  // 118 base64url characters
    std::optional<std::string_view> mime_type;

    friend bool operator==(const FileDecryptArgs&, const FileDecryptArgs&) = default;
};

struct FileChunkArgs {
    std::string_view session;  // 22 base64url characters
    std::uint64_t index = 0;
    std::string_view data;  // base64url text

    friend bool operator==(const FileChunkArgs&, const FileChunkArgs&) = default;
};

struct FileCloseArgs {
    std::string_view session;  // 22 base64url characters

    friend bool operator==(const FileCloseArgs&, const FileCloseArgs&) = default;
};

using RequestArgs =
    std::variant<NoArgs, RegisterArgs, EncryptArgs, DecryptArgs, OperationStatusArgs,
                 FileEncryptArgs, FileDecryptArgs, FileChunkArgs, FileCloseArgs>;

// A request whose every field passed its rule.
struct EngineRequest {
    EngineOp op;
    RequestArgs args;

    friend bool operator==(const EngineRequest&, const EngineRequest&) = default;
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

// The writers of requests, driven by the members their readers list: what one writes,
// parse_request reads back to the same request.

enum class RequestWriteFailure : std::uint8_t {
    NeedsEscape,  // the id or a text would need a JSON escape, or is not UTF-8: never read
    WrongArgs,    // the args record is not the one the operation takes
    Mismatch,     // the write did not come out at the measured size; the buffer was wiped
};

// The request text, in one buffer of exactly its size that is wiped when it is released.
using RequestWrite = Result<SecureBytes, RequestWriteFailure>;

// {"v":1,"id":...,"op":...,"args":{...}} without whitespace, the args members in the order their
// reader lists them, an optional member left out when it is none (a data kind when it is text),
// reset_identity's args {"confirm":true}. Nothing but escapes is checked here: a field its
// reader's rules refuse is written as it is, for the engine to refuse.
RequestWrite write_request(std::string_view id, const EngineRequest& request);

// A file chunk's args with its data as bytes, written into the request as base64url: a chunk is
// file content, encoded straight into the request's buffer.
struct FileChunkBytes {
    std::string_view session;  // 22 base64url characters
    std::uint64_t index = 0;
    std::span<const std::uint8_t> data;
};

// The file_chunk request of those args, as write_request writes the FileChunkArgs of its
// encoded data.
RequestWrite write_chunk_request(std::string_view id, const FileChunkBytes& chunk);

}  // namespace velmir::ipc_proto
