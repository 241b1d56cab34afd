/*
 * Holds the wire name and the fixed message of every error code in one table, indexed by the
 * code's value. Lookups by code go through texts_of and always find a row, while lookups by index
 * or name give none for what they don't know. Code that turns outside input into an ErrorCode
 * therefore has to handle none.
 */
#include "ipc-proto/error_code.hpp"

#include <array>

namespace velmir::ipc_proto {
namespace {

struct CodeText {
    std::string_view name;
    std::string_view message;
};

// Rows stand in the enumerators' order, since the position is the code: too_large, in the fourth
// row, is value 3. A row left out at the end would still compile and read as empty texts.
constexpr std::array<CodeText, kErrorCodeCount> kCodeTexts{{
    {"bad_request", "the request is not valid"},
    {"unsupported_version", "the protocol version is not supported"},
    {"unsupported_suite", "the ML-KEM suite is not supported"},
    {"too_large", "the request is too large"},
    {"rate_limited", "too many requests"},
    {"unauthorized_caller", "the caller is not allowed to use the engine"},
    {"not_registered", "this device is not registered"},
    {"device_owned_by_other_account", "this device belongs to another account"},
    {"custody_not_allowed", "the key custody level is not allowed"},
    {"identity_unavailable", "the device identity cannot be opened"},
    {"login_required", "sign in again to continue"},
    {"denied", "the request was denied"},
    {"device_revoked", "this device has been revoked"},
    {"usage_cap_reached", "the usage limit for this key version is reached"},
    {"envelope_invalid", "the key envelope failed verification"},
    {"server_unavailable", "the server is not available"},
    {"timeout", "the request timed out"},
    {"bad_token", "the token is not valid"},
    {"auth_failed", "authentication failed"},
    {"internal", "internal error"},
    {"engine_unavailable", "the engine is not running"},
}};

// A value outside the enumerators (a corrupted byte) reads as internal rather than out of bounds.
const CodeText& texts_of(ErrorCode code) noexcept {
    const auto index = static_cast<std::size_t>(code);
    return index < kCodeTexts.size() ? kCodeTexts[index]
                                     : kCodeTexts[static_cast<std::size_t>(ErrorCode::internal)];
}

}  // namespace

std::string_view error_code_name(ErrorCode code) noexcept {
    return texts_of(code).name;
}

std::string_view error_code_message(ErrorCode code) noexcept {
    return texts_of(code).message;
}

// Unlike texts_of, this doesn't fall back to internal: an index equal to kErrorCodeCount is
// already refused.
std::optional<ErrorCode> error_code_from_index(std::uint8_t index) noexcept {
    if (index >= kErrorCodeCount) {
        return std::nullopt;
    }
    return static_cast<ErrorCode>(index);
}

// Matches the name exactly, and the row where it is found becomes the code.
std::optional<ErrorCode> error_code_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kCodeTexts.size(); ++i) {
        if (kCodeTexts[i].name == name) {
            return static_cast<ErrorCode>(i);
        }
    }
    return std::nullopt;
}

}  // namespace velmir::ipc_proto
