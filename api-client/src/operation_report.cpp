/*
 * Reports the outcome of an operation to the gateway. post_operation_result validates the report
 * and turns it into JSON, sends it to a path made from the request id, and judges the response by
 * its status. Any step that fails ends the call with its error.
 */
#include "api-client/operation_report.hpp"

#include <algorithm>

#include "api-client/gateway_text.hpp"
#include "api-client/request_bytes.hpp"
#include "base/json_writer.hpp"
#include "gateway_request.hpp"

namespace velmir::api_client {

namespace {

// Accepts 1 to 40 characters from a to z and underscore. A name with a digit or a capital is
// refused.
bool is_valid_error_code_name(std::string_view name) {
    return !name.empty() && name.size() <= 40 &&
           std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool is_valid_report(std::string_view request_id, const OperationReport& report) {
    if (!is_valid_request_id(request_id)) return false;
    // A failed report must carry an error code and no item hash. Any other report must carry no
    // error code, and its item hash is optional but has to be valid when present.
    if (report.status == ReportStatus::Failed) {
        if (!report.error_code || !is_valid_error_code_name(*report.error_code) ||
            report.item_hash) {
            return false;
        }
    } else if (report.error_code || (report.item_hash && !is_valid_item_hash(*report.item_hash))) {
        return false;
    }
    return report.duration_ms <= kMaxReportDurationMs &&
           is_valid_millis_timestamp(report.completed_at);
}

}  // namespace

ApiResult<std::string> build_operation_report_body(std::string_view request_id,
                                                   const OperationReport& report) {
    if (!is_valid_report(request_id, report)) return ApiErrorKind::InvalidRequest;
    JsonObjectWriter body;
    body.string_member("status", report.status == ReportStatus::Failed ? "FAILED" : "SUCCEEDED");
    if (report.error_code) body.string_member("errorCode", *report.error_code);
    if (report.item_hash) body.string_member("itemHash", *report.item_hash);
    body.number_member("durationMs", report.duration_ms);
    body.string_member("completedAt", report.completed_at);
    return std::move(body).finish();
}

// The id goes into the path without escaping, so it must have passed is_valid_request_id.
std::string operation_report_path(std::string_view request_id) {
    return "/crypto/operations/" + std::string(request_id) + "/result";
}

ApiResult<void> read_operation_report_response(const GatewayResponse& response) {
    return check_status(response, {200, 201, 204});
}

ApiResult<void> post_operation_result(const GatewayClient& client, std::string_view bearer,
                                      std::string_view request_id, const OperationReport& report) {
    // Building the body comes first because it also validates the request id, which the path below
    // relies on.
    const auto body = build_operation_report_body(request_id, report);
    if (!body) return body.error();
    const auto response =
        send_gateway_request(client, operation_report_path(request_id), bearer, as_bytes(*body));
    if (!response) return response.error();
    return read_operation_report_response(*response);
}

}  // namespace velmir::api_client
