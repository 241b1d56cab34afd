#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "ipc-proto/error_code.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::ipc {

// Each check gives none when the text passes, else the code that refuses it.

inline constexpr std::size_t max_bearer_length = 4'096;
inline constexpr std::size_t max_account_id_length = 36;  // group_id, user_id
inline constexpr std::size_t max_device_name_length = 400;
inline constexpr std::size_t max_base64url_text_length = 1'398'102;
inline constexpr std::size_t max_token_length = 1'398'230;
inline constexpr std::size_t max_chunk_data_length = 699'088;
inline constexpr std::size_t max_mime_type_length = 127;
inline constexpr std::uint64_t max_file_size = 2'147'483'648;
inline constexpr std::size_t session_text_length = 22;
inline constexpr std::size_t header_text_length = 118;

// 1 to max_length printable bytes: longer is too_large, empty or another byte bad_request.
std::optional<ErrorCode> check_printable(std::string_view text, std::size_t max_length) noexcept;

// Base64url text: longer than max_base64url_text_length is too_large; a length of the form
// 4k + 1 or a character outside the alphabet is bad_request. The empty text passes.
std::optional<ErrorCode> check_base64url_text(std::string_view text) noexcept;

// Exactly `length` base64url characters, else bad_request.
std::optional<ErrorCode> check_fixed_id(std::string_view text, std::size_t length) noexcept;

struct KindAndMime {
    DataKind kind;
    std::optional<std::string_view> mime_type;
};

// The data kind ("text", "file", "stream"; none is text) and a media type allowed only with file.
std::variant<KindAndMime, ErrorCode> check_data_kind_and_mime(
    std::optional<std::string_view> data_kind, std::optional<std::string_view> mime_type) noexcept;

}  // namespace velmir::ipc
