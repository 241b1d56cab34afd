/*
 * Turns two small protocol codes into reply values: a registration state into its name, and a
 * recorded outcome byte into an operation status.
 */
#include "ipc-proto/op_result.hpp"

#include <array>

namespace velmir::ipc_proto {

std::string_view registration_state_name(RegistrationState state) noexcept {
    // Indexed by the enumerator's numeric value, so the order here must follow the enum's.
    constexpr std::array<std::string_view, 6> names{
        "no_identity", "unregistered", "registered_pending", "ready", "revoked", "degraded"};
    const auto index = static_cast<std::size_t>(state);
    // A value outside the enumerators has no name of its own; it reads as the degraded state.
    return index < names.size() ? names[index] : names.back();
}

std::optional<OperationStatusResult> operation_status_of_outcome(std::uint8_t outcome) noexcept {
    if (outcome == kOutcomePending) {
        return OperationStatusResult{OperationStatus::pending, std::nullopt};
    }
    if (outcome == kOutcomeDone) {
        return OperationStatusResult{OperationStatus::done, std::nullopt};
    }
    // Pending and done are already handled, so any other byte must be an error code's index; an
    // unknown one yields no status.
    const std::optional<ErrorCode> code = error_code_from_index(outcome);
    if (!code) {
        return std::nullopt;
    }
    return OperationStatusResult{OperationStatus::failed, code};
}

}  // namespace velmir::ipc_proto
