#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "reply_bytes.hpp"
#include "row_name.hpp"

namespace velmir::ipc_proto {
namespace {

using velmir::ipc_proto::PrintTo;

struct ErrorRow {
    const char* name;
    std::optional<std::string> id;
    ErrorCode code;
    std::optional<std::uint32_t> retry;
    std::string json;
};

class ErrorReplies : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorReplies, HaveTheirExactBytes) {
    const ErrorRow& row = GetParam();
    const ReplyWrite written =
        build_error_reply(row.id, row.code, error_code_message(row.code), row.retry);
    EXPECT_EQ(reply_json(written), row.json);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorReplies,
    ::testing::Values(
        ErrorRow{
            "NullId", std::nullopt, ErrorCode::bad_request, std::nullopt,
            R"({"v":1,"id":null,"ok":false,"error":{"code":"bad_request","message":"the request is not valid"}})"},
        ErrorRow{
            "EchoedId", "req-0001", ErrorCode::unsupported_version, std::nullopt,
            R"({"v":1,"id":"req-0001","ok":false,"error":{"code":"unsupported_version","message":"the protocol version is not supported"}})"},
        ErrorRow{
            "RetryFive", std::nullopt, ErrorCode::rate_limited, 5,
            R"({"v":1,"id":null,"ok":false,"error":{"code":"rate_limited","message":"too many requests","retry_after_seconds":5}})"},
        ErrorRow{
            "RetryZero", "agent-000000000007", ErrorCode::rate_limited, 0,
            R"({"v":1,"id":"agent-000000000007","ok":false,"error":{"code":"rate_limited","message":"too many requests","retry_after_seconds":0}})"},
        ErrorRow{
            "RetryLargest", std::nullopt, ErrorCode::server_unavailable, 4'294'967'295U,
            R"({"v":1,"id":null,"ok":false,"error":{"code":"server_unavailable","message":"the server is not available","retry_after_seconds":4294967295}})"},
        ErrorRow{
            "LongestCode", "req-0001", ErrorCode::device_owned_by_other_account, std::nullopt,
            R"({"v":1,"id":"req-0001","ok":false,"error":{"code":"device_owned_by_other_account","message":"this device belongs to another account"}})"},
        ErrorRow{
            "IdQuoteAndSolidus", "a\"b\\c/d", ErrorCode::internal, std::nullopt,
            R"({"v":1,"id":"a\"b\\c/d","ok":false,"error":{"code":"internal","message":"internal error"}})"},
        ErrorRow{
            "IdControlBytes", std::string("\x01\x08\x09\x0A\x0C\x0D\x1F\x00", 8),
            ErrorCode::timeout, std::nullopt,
            R"({"v":1,"id":"\u0001\b\t\n\f\r\u001f\u0000","ok":false,"error":{"code":"timeout","message":"the request timed out"}})"},
        ErrorRow{
            "IdControlByteInBlock", "abcdefgh\x1Fijklmnopqrstuvw", ErrorCode::timeout, std::nullopt,
            R"({"v":1,"id":"abcdefgh\u001fijklmnopqrstuvw","ok":false,"error":{"code":"timeout","message":"the request timed out"}})"},
        ErrorRow{"IdHighBytesUnchanged", "\x7F\xC3\xA9", ErrorCode::denied, std::nullopt,
                 "{\"v\":1,\"id\":\"\x7F\xC3\xA9\",\"ok\":false,\"error\":{\"code\":\"denied\","
                 "\"message\":\"the request was denied\"}}"}),
    RowName{});

TEST(BuildErrorReply, SizesMatchTheFixedCounts) {
    // 61 + code + message with a null id; 59 + id + code + message with one; 23 + digits more
    // with a retry time.
    const std::string null_id = reply_json(
        build_error_reply(std::nullopt, ErrorCode::bad_request, "the request is not valid", {}));
    EXPECT_EQ(null_id.size(), 96U);
    const std::string retry = reply_json(
        build_error_reply(std::nullopt, ErrorCode::rate_limited, "too many requests", 5));
    EXPECT_EQ(retry.size(), 114U);
    const std::string escaped = reply_json(
        build_error_reply("\"\"\\\\", ErrorCode::bad_request, "the request is not valid", {}));
    EXPECT_EQ(escaped.size(), 59U + 8 + 11 + 24);
}

TEST(BuildErrorReply, LimitIsOneMebibyteInclusive) {
    // With code internal and its message, the JSON is 59 + id + 8 + 14 bytes.
    const std::size_t fitting_id = kErrorReplyLimit - 59 - 8 - 14;
    const std::string id(fitting_id, 'i');
    const ReplyWrite at_limit =
        build_error_reply(id, ErrorCode::internal, "internal error", std::nullopt);
    ASSERT_TRUE(at_limit.ok());
    EXPECT_EQ(at_limit.value().size(), kErrorReplyLimit + kFrameLengthSize);

    const ReplyWrite over =
        build_error_reply(id + "i", ErrorCode::internal, "internal error", std::nullopt);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), ReplyWriteFailure::OverLimit);
}

}  // namespace
}  // namespace velmir::ipc_proto
