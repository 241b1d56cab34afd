#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api-client/api_error.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/response_reader.hpp"

namespace velmir::api_client {

enum class ReportStatus : std::uint8_t { Succeeded, Failed };

inline constexpr std::uint64_t kMaxReportDurationMs = 3'600'000;

// How an audited operation ended.
struct OperationReport {
    ReportStatus status = ReportStatus::Succeeded;
    std::optional<std::string> error_code;  // with Failed only: the engine reply code's name
    std::optional<std::string> item_hash;   // with Succeeded only, and optional there
    std::uint64_t duration_ms = 0;
    std::string completed_at;  // YYYY-MM-DDTHH:MM:SS.mmmZ
};

// The report's body after checking it and the request id it belongs to.
ApiResult<std::string> build_operation_report_body(std::string_view request_id,
                                                   const OperationReport& report);

// "/crypto/operations/{requestId}/result".
std::string operation_report_path(std::string_view request_id);

// 200, 201 and 204 are success; the body is not read.
ApiResult<void> read_operation_report_response(const GatewayResponse& response);

// POST "/crypto/operations/{requestId}/result" with the report; the answer's body is not read.
ApiResult<void> post_operation_result(const GatewayClient& client, std::string_view bearer,
                                      std::string_view request_id, const OperationReport& report);

}  // namespace velmir::api_client
