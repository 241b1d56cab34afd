/*
 * Checks single request fields and tells two refusals apart: too_large for a text over its limit,
 * bad_request for one that breaks its form. Where a limit applies, length is tested first, so an
 * overlong text is too_large whatever it contains. That order also spares the scan of its bytes.
 */
#include "ipc-proto/field_rules.hpp"

#include <algorithm>
#include <array>

#include "base/byte_scan.hpp"
#include "base/data_kind.hpp"

namespace velmir::ipc_proto {
namespace {

// Each kind's name, at the kind's value.
constexpr std::array<std::string_view, 3> kDataKindNames{"text", "file", "stream"};
// Fails the build if a kind added after stream, or a name added here, shifts the last position.
static_assert(static_cast<std::size_t>(DataKind::stream) + 1 == kDataKindNames.size());

}  // namespace

std::string_view data_kind_name(DataKind kind) noexcept {
    const auto at = static_cast<std::size_t>(kind);
    return at < kDataKindNames.size() ? kDataKindNames[at] : kDataKindNames[0];
}

Result<void, ErrorCode> check_printable(std::string_view text, std::size_t max_length) noexcept {
    if (text.size() > max_length) {
        return ErrorCode::too_large;
    }
    if (text.empty() || !all_printable(text)) {
        return ErrorCode::bad_request;
    }
    return {};
}

Result<void, ErrorCode> check_base64url_text(std::string_view text) noexcept {
    if (text.size() > kMaxBase64urlTextLength) {
        return ErrorCode::too_large;
    }
    // Four characters carry three bytes, and a single one left over has only 6 bits, too few for a
    // byte: 5 characters are refused, 6 pass.
    if (text.size() % 4 == 1 || !all_base64url(text)) {
        return ErrorCode::bad_request;
    }
    return {};
}

// A wrong length is bad_request even when the text is too long.
Result<void, ErrorCode> check_fixed_id(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length || !all_base64url(text)) {
        return ErrorCode::bad_request;
    }
    return {};
}

Result<KindAndMime, ErrorCode> check_data_kind_and_mime(
    std::optional<std::string_view> data_kind, std::optional<std::string_view> mime_type) noexcept {
    DataKind kind = DataKind::text;
    if (data_kind) {
        const auto* const named =
            std::find(kDataKindNames.begin(), kDataKindNames.end(), *data_kind);
        if (named == kDataKindNames.end()) {
            return ErrorCode::bad_request;
        }
        kind = static_cast<DataKind>(named - kDataKindNames.begin());
    }
    if (!mime_type) {
        return KindAndMime{kind, std::nullopt};
    }
    if (mime_type->size() > kMaxMimeTypeLength) {
        return ErrorCode::too_large;
    }
    // A media type goes with files alone; with data_kind left out the kind is text, so a media
    // type is refused.
    if (kind != DataKind::file) {
        return ErrorCode::bad_request;
    }
    if (!is_valid_mime_type(*mime_type)) {
        return ErrorCode::bad_request;
    }
    return KindAndMime{kind, mime_type};
}

}  // namespace velmir::ipc_proto
