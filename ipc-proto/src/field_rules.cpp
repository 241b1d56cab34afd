#include "ipc-proto/field_rules.hpp"

#include "byte_scan.hpp"

namespace velmir::ipc {
namespace {

constexpr std::size_t kMaxMediaTypePart = 63;

bool is_media_first(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_media_other(char c) noexcept {
    if (is_media_first(c)) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '^':
        case '_':
        case '.':
        case '+':
        case '-':
            return true;
        default:
            return false;
    }
}

// A type or subtype: 1 to 63 characters, a first character and then other characters.
bool is_media_part(std::string_view part) noexcept {
    if (part.empty() || part.size() > kMaxMediaTypePart || !is_media_first(part.front())) {
        return false;
    }
    for (char c : part.substr(1)) {
        if (!is_media_other(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<void, ErrorCode> check_printable(std::string_view text, std::size_t max_length) noexcept {
    if (text.size() > max_length) {
        return ErrorCode::too_large;
    }
    if (text.empty() || !detail::all_printable(text)) {
        return ErrorCode::bad_request;
    }
    return {};
}

Result<void, ErrorCode> check_base64url_text(std::string_view text) noexcept {
    if (text.size() > kMaxBase64urlTextLength) {
        return ErrorCode::too_large;
    }
    if (text.size() % 4 == 1 || !detail::all_base64url(text)) {
        return ErrorCode::bad_request;
    }
    return {};
}

Result<void, ErrorCode> check_fixed_id(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length || !detail::all_base64url(text)) {
        return ErrorCode::bad_request;
    }
    return {};
}

Result<KindAndMime, ErrorCode> check_data_kind_and_mime(
    std::optional<std::string_view> data_kind, std::optional<std::string_view> mime_type) noexcept {
    DataKind kind = DataKind::text;
    if (data_kind) {
        if (*data_kind == "text") {
            kind = DataKind::text;
        } else if (*data_kind == "file") {
            kind = DataKind::file;
        } else if (*data_kind == "stream") {
            kind = DataKind::stream;
        } else {
            return ErrorCode::bad_request;
        }
    }
    if (!mime_type) {
        return KindAndMime{kind, std::nullopt};
    }
    if (mime_type->size() > kMaxMimeTypeLength) {
        return ErrorCode::too_large;
    }
    if (kind != DataKind::file) {
        return ErrorCode::bad_request;
    }
    const std::size_t slash = mime_type->find('/');
    if (slash == std::string_view::npos || !is_media_part(mime_type->substr(0, slash)) ||
        !is_media_part(mime_type->substr(slash + 1))) {
        return ErrorCode::bad_request;
    }
    return KindAndMime{kind, mime_type};
}

}  // namespace velmir::ipc
