#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::ipc_proto {

// Each check passes the text or gives the code that refuses it; the lengths are in limits.hpp.

// 1 to max_length printable bytes: longer is too_large, empty or another byte bad_request.
Result<void, ErrorCode> check_printable(std::string_view text, std::size_t max_length) noexcept;

// Base64url text: longer than kMaxBase64urlTextLength is too_large; a length of the form
// 4k + 1 or a character outside the alphabet is bad_request. The empty text passes.
Result<void, ErrorCode> check_base64url_text(std::string_view text) noexcept;

// Exactly `length` base64url characters, else bad_request.
Result<void, ErrorCode> check_fixed_id(std::string_view text, std::size_t length) noexcept;

struct KindAndMime {
    DataKind kind;
    std::optional<std::string_view> mime_type;
};

// A data kind's name on the pipe: "text", "file" or "stream".
std::string_view data_kind_name(DataKind kind) noexcept;

// The data kind (by its name; none is text) and a media type allowed only with file.
Result<KindAndMime, ErrorCode> check_data_kind_and_mime(
    std::optional<std::string_view> data_kind, std::optional<std::string_view> mime_type) noexcept;

}  // namespace velmir::ipc_proto
