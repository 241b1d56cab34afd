/*
 * Tests both ends of reporting an operation's result: building the path and JSON body, and reading
 * the gateway's status. The helpers failed() and succeeded() return valid reports, and the tests
 * alter single fields to reach one rule at a time. Nothing is sent; the functions are called
 * directly with values.
 */
#include "api-client/operation_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::api_client {
namespace {

const std::string kRequestId = "123e4567-e89b-42d3-a456-426614174000";
const std::string kHash = "ih1." + std::string(43, 'Q');

// A failed report must carry an error code and no item hash. The code is a parameter so tests can
// probe its length and its letters.
OperationReport failed(std::string code) {
    return {ReportStatus::Failed, std::move(code), std::nullopt, 1500, "2024-05-01T12:00:01.250Z"};
}

// A successful report has no error code, and its item hash is optional. A duration of 0 is valid
// and is still written.
OperationReport succeeded() {
    return {ReportStatus::Succeeded, std::nullopt, std::nullopt, 0, "2024-05-01T12:00:01.250Z"};
}

TEST(OperationReportBody, WritesMembersInFixedOrderLeavingOutAbsentOnes) {
    // Members are compared as exact text, so their order is part of the contract. The absent item
    // hash is left out altogether and not written as null.
    EXPECT_EQ(build_operation_report_body(kRequestId, failed("server_unavailable")).value(),
              R"({"status":"FAILED","errorCode":"server_unavailable","durationMs":1500,)"
              R"("completedAt":"2024-05-01T12:00:01.250Z"})");
    EXPECT_EQ(build_operation_report_body(kRequestId, succeeded()).value(),
              R"({"status":"SUCCEEDED","durationMs":0,"completedAt":"2024-05-01T12:00:01.250Z"})");
    OperationReport with_hash = succeeded();
    with_hash.item_hash = kHash;
    // The largest duration, 3600000 ms or one hour, is itself allowed; one millisecond more is
    // refused in the next test.
    with_hash.duration_ms = kMaxReportDurationMs;
    EXPECT_EQ(build_operation_report_body(kRequestId, with_hash).value(),
              R"({"status":"SUCCEEDED","itemHash":")" + kHash +
                  R"(","durationMs":3600000,"completedAt":"2024-05-01T12:00:01.250Z"})");
    // 40 bytes is the longest error code accepted; the refusal table has the one of 41.
    EXPECT_TRUE(build_operation_report_body(kRequestId, failed(std::string(40, 'a'))).ok());
    EXPECT_EQ(operation_report_path(kRequestId), "/crypto/operations/" + kRequestId + "/result");
}

TEST(OperationReportBody, RefusesBrokenRulesBeforeSending) {
    struct Case {
        const char* name;
        std::string request_id;
        OperationReport report;
    };
    // Each report below starts valid and breaks one rule, so a refusal can be traced to that rule.
    OperationReport failed_with_hash = failed("internal");
    failed_with_hash.item_hash = kHash;
    OperationReport succeeded_with_code = succeeded();
    succeeded_with_code.error_code = "internal";
    // The code "x" only satisfies the helper and is removed on the next line, leaving a failed
    // report without a code.
    OperationReport failed_without_code = failed("x");
    failed_without_code.error_code.reset();
    OperationReport bad_hash = succeeded();
    // With 42 characters after the prefix instead of 43, the hash is one short.
    bad_hash.item_hash = "ih1." + std::string(42, 'Q');
    OperationReport too_long = succeeded();
    too_long.duration_ms = kMaxReportDurationMs + 1;
    OperationReport no_millis = succeeded();
    no_millis.completed_at = "2024-05-01T12:00:01Z";
    OperationReport impossible_date = succeeded();
    impossible_date.completed_at = "2023-02-29T12:00:01.000Z";
    const Case cases[] = {
        {"failed with item hash", kRequestId, failed_with_hash},
        {"succeeded with error code", kRequestId, succeeded_with_code},
        {"failed without error code", kRequestId, failed_without_code},
        {"error code of 41 bytes", kRequestId, failed(std::string(41, 'a'))},
        {"error code with digit", kRequestId, failed("code1")},
        {"error code with capital", kRequestId, failed("Internal")},
        {"empty error code", kRequestId, failed("")},
        {"bad item hash", kRequestId, bad_hash},
        {"duration over an hour", kRequestId, too_long},
        {"time without milliseconds", kRequestId, no_millis},
        {"impossible date", kRequestId, impossible_date},
        {"request id in capitals", "123E4567-E89B-42D3-A456-426614174000", succeeded()},
        {"request id version 1", "123e4567-e89b-12d3-a456-426614174000", succeeded()},
    };
    for (const Case& c : cases) {
        const auto got = build_operation_report_body(c.request_id, c.report);
        // Stops at the first report that is wrongly accepted, since there would be no error to
        // compare below.
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error(), ApiErrorKind::InvalidRequest) << c.name;
    }
}

TEST(OperationReportResponse, AcceptsOnly200_201_204) {
    for (int code : {200, 201, 204}) {
        // The cast is needed because a braced initializer does not allow an int variable to narrow
        // to 16 bits.
        const auto status = static_cast<std::uint16_t>(code);
        EXPECT_TRUE(read_operation_report_response({status, {}, std::nullopt}).ok()) << status;
    }
    // 202 and 203 are refused although they are 2xx codes, so success is a fixed list and not a
    // range. The status is kept in the error.
    for (int code : {202, 203, 400, 500}) {
        const auto status = static_cast<std::uint16_t>(code);
        const auto got = read_operation_report_response({status, {}, std::nullopt});
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), ApiError::http_status(status));
    }
    // 429 does not become a plain HTTP status error: it turns into a rate limit error that carries
    // the 9 from the response's retry value.
    EXPECT_EQ(read_operation_report_response({429, {}, 9}).error(), ApiError::rate_limited(9));
}

}  // namespace
}  // namespace velmir::api_client
