#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmir::ipc_proto {

// The engine's reply codes. The numeric value is part of the protocol: it is added to event ids
// and stored in operation-status records, so the order never changes.
enum class ErrorCode : std::uint8_t {
    bad_request = 0,
    unsupported_version = 1,
    unsupported_suite = 2,
    too_large = 3,
    rate_limited = 4,
    unauthorized_caller = 5,
    not_registered = 6,
    device_owned_by_other_account = 7,
    custody_not_allowed = 8,
    identity_unavailable = 9,
    login_required = 10,
    denied = 11,
    device_revoked = 12,
    usage_cap_reached = 13,
    envelope_invalid = 14,
    server_unavailable = 15,
    timeout = 16,
    bad_token = 17,
    auth_failed = 18,
    internal = 19,
    engine_unavailable = 20,
};

inline constexpr std::size_t kErrorCodeCount =
    static_cast<std::size_t>(ErrorCode::engine_unavailable) + 1;
static_assert(kErrorCodeCount == 21);

// The name written on the wire ("bad_request", ...).
std::string_view error_code_name(ErrorCode code) noexcept;

// The one message ever sent with the code.
std::string_view error_code_message(ErrorCode code) noexcept;

// The code with this index, or none for an index of 21 or more.
std::optional<ErrorCode> error_code_from_index(std::uint8_t index) noexcept;

// The code whose wire name is exactly this text, or none.
std::optional<ErrorCode> error_code_from_name(std::string_view name) noexcept;

}  // namespace velmir::ipc_proto
