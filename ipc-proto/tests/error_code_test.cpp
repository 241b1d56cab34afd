/*
 * Pins the error codes to fixed numbers and texts and tries the lookups in both directions. A
 * hand-written table holds the expected index, name and message of each code, and one loop runs it
 * through the forward and reverse functions. The other tests use values outside the table: a
 * reverse lookup then answers with nothing, while a forward lookup falls back to the internal
 * error.
 */
#include "ipc-proto/error_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace velmir::ipc_proto {
namespace {

// The index is written out beside the code, not derived from it, so renumbering the enum makes a
// row fail.
struct CodeRow {
    ErrorCode code;
    std::uint8_t index;
    std::string_view name;
    std::string_view message;
};

constexpr CodeRow code_table[] = {
    {ErrorCode::bad_request, 0, "bad_request", "the request is not valid"},
    {ErrorCode::unsupported_version, 1, "unsupported_version",
     "the protocol version is not supported"},
    {ErrorCode::unsupported_suite, 2, "unsupported_suite", "the ML-KEM suite is not supported"},
    {ErrorCode::too_large, 3, "too_large", "the request is too large"},
    {ErrorCode::rate_limited, 4, "rate_limited", "too many requests"},
    {ErrorCode::unauthorized_caller, 5, "unauthorized_caller",
     "the caller is not allowed to use the engine"},
    {ErrorCode::not_registered, 6, "not_registered", "this device is not registered"},
    {ErrorCode::device_owned_by_other_account, 7, "device_owned_by_other_account",
     "this device belongs to another account"},
    {ErrorCode::custody_not_allowed, 8, "custody_not_allowed",
     "the key custody level is not allowed"},
    {ErrorCode::identity_unavailable, 9, "identity_unavailable",
     "the device identity cannot be opened"},
    {ErrorCode::login_required, 10, "login_required", "sign in again to continue"},
    {ErrorCode::denied, 11, "denied", "the request was denied"},
    {ErrorCode::device_revoked, 12, "device_revoked", "this device has been revoked"},
    {ErrorCode::usage_cap_reached, 13, "usage_cap_reached",
     "the usage limit for this key version is reached"},
    {ErrorCode::envelope_invalid, 14, "envelope_invalid", "the key envelope failed verification"},
    {ErrorCode::server_unavailable, 15, "server_unavailable", "the server is not available"},
    {ErrorCode::timeout, 16, "timeout", "the request timed out"},
    {ErrorCode::bad_token, 17, "bad_token", "the token is not valid"},
    {ErrorCode::auth_failed, 18, "auth_failed", "authentication failed"},
    {ErrorCode::internal, 19, "internal", "internal error"},
    {ErrorCode::engine_unavailable, 20, "engine_unavailable", "the engine is not running"},
};

TEST(ErrorCode, EveryCodeHasItsIndexNameAndMessage) {
    // Stops the build when the count and the rows differ, so raising the count also needs a row
    // here.
    static_assert(std::size(code_table) == kErrorCodeCount);
    for (const CodeRow& row : code_table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<std::uint8_t>(row.code), row.index);
        EXPECT_EQ(error_code_name(row.code), row.name);
        EXPECT_EQ(error_code_message(row.code), row.message);
        EXPECT_EQ(error_code_from_index(row.index), row.code);
        EXPECT_EQ(error_code_from_name(row.name), row.code);
    }
}

TEST(ErrorCode, UnknownIndexesAndNamesAreRefused) {
    // 21 is the first index past the last row, 20, and 255 is the largest a std::uint8_t holds.
    EXPECT_EQ(error_code_from_index(21), std::nullopt);
    EXPECT_EQ(error_code_from_index(255), std::nullopt);
    using namespace std::string_view_literals;
    // Near misses in case, length and blanks. The sv suffix keeps the zero byte, so the last name
    // has nine characters; as a plain C string it would end early and match internal.
    for (std::string_view name :
         {""sv, "Bad_request"sv, "bad_request "sv, "timeou"sv, "internal\0"sv}) {
        EXPECT_EQ(error_code_from_name(name), std::nullopt) << name;
    }
}

TEST(ErrorCode, ValueOutsideTheTableReadsAsInternal) {
    // The forward lookups return text for any value, so 200 reads like code 19.
    const auto stray = static_cast<ErrorCode>(200);
    EXPECT_EQ(error_code_name(stray), "internal");
    EXPECT_EQ(error_code_message(stray), "internal error");
}

}  // namespace
}  // namespace velmir::ipc_proto
