#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/base64url.hpp"
#include "base/result.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::ipc_proto {

// Each check passes the text or gives the code that refuses it.

inline constexpr std::size_t kMaxAccountIdLength = 36;  // group_id, user_id
inline constexpr std::size_t kMaxDeviceNameLength = 400;
inline constexpr std::size_t kMaxBase64urlTextLength = 1'398'102;
inline constexpr std::size_t kMaxTokenLength = 1'398'230;
inline constexpr std::size_t kMaxMimeTypeLength = 127;
// The largest chunk text: one whole sealed chunk in base64url.
inline constexpr std::size_t kMaxChunkDataLength =
    base64url_encoded_length(kFileChunkSize + kChunkSealOverhead);
static_assert(kMaxChunkDataLength == 699'088);
inline constexpr std::uint64_t kMaxFileSize = 2'147'483'648;
inline constexpr std::size_t kSessionTextLength = 22;
inline constexpr std::size_t kHeaderTextLength = 118;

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

// The data kind ("text", "file", "stream"; none is text) and a media type allowed only with file.
Result<KindAndMime, ErrorCode> check_data_kind_and_mime(
    std::optional<std::string_view> data_kind, std::optional<std::string_view> mime_type) noexcept;

}  // namespace velmir::ipc_proto
