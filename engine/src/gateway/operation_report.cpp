/*
 * Builds the result report of an operation on the caller's thread and posts it from a detached
 * one. The caller's side fixes the duration, completion time and deadline, then moves them with
 * the client and bearer into a record, so the thread does not refer back to the engine state.
 * There the item id is worked out first, after which failed posts are repeated according to their
 * error until one succeeds or the attempts run out. The caller gets no result back; a report given
 * up shows as a log warning at most.
 */
#include "gateway/operation_report.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "api-client/gateway_text.hpp"
#include "api-client/operation_report.hpp"

namespace velmir::engine {
namespace {

using api_client::ApiErrorKind;
using platform::LogLevel;

constexpr int kAttempts = 3;
// One deadline for the whole exchange: it is set once, before the thread starts, so later attempts
// and the pauses between them draw on the same 60 seconds.
constexpr std::chrono::seconds kReportTime{60};
constexpr std::string_view kGivenUpText = "an operation result could not be reported";

// Everything the report thread owns; the bearer wipes itself when the record goes.
struct ReportRecord {
    api_client::GatewayClient client;
    SecureBytes bearer;
    std::string request_id;
    api_client::OperationReport report;
    ReportedItemId item_id;  // set only for a success that names an item
    std::shared_ptr<platform::EngineLog> log;
    std::function<void(std::chrono::seconds)> pause;
};

// Zero when the two readings are reversed, since a negative span cast to unsigned would become
// huge; long spans stop at the API's limit.
std::uint64_t milliseconds_between(SteadyTime from, SteadyTime to) {
    if (to < from) {
        return 0;
    }
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(span),
                                   api_client::kMaxReportDurationMs);
}

std::uint64_t unix_milliseconds_now() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

void give_up(const ReportRecord& record) {
    if (record.log && platform::log_level_passes(LogLevel::Warn)) {
        record.log->log({LogLevel::Warn, kEventReportGivenUp, kGivenUpText});
    }
}

void report_operation_result(ReportRecord record) {
    if (record.item_id) {
        record.report.item_hash = record.item_id();
        record.item_id = nullptr;  // what it shared goes now, not after the retries
    }
    // A view into the record's own bytes, so the record must outlive the loop and its bearer must
    // stay unchanged until then.
    const std::string_view bearer(reinterpret_cast<const char*>(record.bearer.data()),
                                  record.bearer.size());
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const auto sent = api_client::post_operation_result(record.client, bearer,
                                                            record.request_id, record.report);
        if (sent) {
            return;
        }
        // Checked before pausing, so the last failure gives up at once: three attempts have at
        // most two pauses.
        if (attempt == kAttempts || !report_is_retried(sent.error())) {
            break;
        }
        record.pause(report_retry_wait(attempt == 1, sent.error()));
    }
    give_up(record);
}

}  // namespace

bool report_is_retried(const api_client::ApiError& error) {
    switch (error.kind) {
        case ApiErrorKind::Network:
        case ApiErrorKind::Timeout:
        case ApiErrorKind::RateLimited:
            return true;
        case ApiErrorKind::HttpStatus:
            return error.status >= 500 && error.status <= 599;
        default:
            return false;
    }
}

std::chrono::seconds report_retry_wait(bool after_first, const api_client::ApiError& error) {
    // The lower bound as well as the default: before the third attempt a Retry-After of 5 becomes
    // 8, 9 stays 9 and 45 becomes 30.
    const std::uint32_t least = after_first ? 2 : 8;
    if (error.kind == ApiErrorKind::RateLimited && error.retry_after_seconds) {
        return std::chrono::seconds{
            std::clamp<std::uint32_t>(*error.retry_after_seconds, least, 30)};
    }
    return std::chrono::seconds{least};
}

void spawn_operation_report(const EngineState& state, api_client::GatewayClient client,
                            SecureBytes bearer, std::string request_id, ReportedItemId item_id,
                            std::optional<ipc_proto::ErrorCode> failure,
                            SteadyTime operation_start) {
    api_client::OperationReport report;
    report.status =
        failure ? api_client::ReportStatus::Failed : api_client::ReportStatus::Succeeded;
    if (failure) {
        report.error_code = std::string(ipc_proto::error_code_name(*failure));
        // Dropped here because the report thread calls whatever item_id is set, without looking at
        // the status.
        item_id = nullptr;
    }
    report.duration_ms = milliseconds_between(operation_start, state.monotonic_now());
    report.completed_at = api_client::format_rfc3339_millis(unix_milliseconds_now());
    // The exchange runs on the transport's own monotonic clock.
    client.deadline = std::chrono::steady_clock::now() + kReportTime;
    ReportRecord record{std::move(client), std::move(bearer),  std::move(request_id),
                        std::move(report), std::move(item_id), state.log,
                        state.report_pause};
    try {
        // Mutable, so that the record can be moved out of the closure; a const one could not be
        // moved from.
        std::thread thread([owned = std::move(record)]() mutable {
            pthread_setname_np(pthread_self(), "velmir-report");
            report_operation_result(std::move(owned));
        });
        thread.detach();
    } catch (const std::system_error&) {
        // The record went with the failed start; its bearer has wiped itself.
        log_event(state, LogLevel::Warn, kEventReportGivenUp, kGivenUpText);
    }
}

}  // namespace velmir::engine
