/*
 * Checks the ids, levels and texts of the engine's log events, and that log_event keeps debug
 * events from the sink. Some events are fixed constants; others are families, where a function
 * turns an enumeration value into an id.
 */
#include "engine/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmir::engine {
namespace {

// Flattens each record to "id level text", with the level as its number, so that one vector
// comparison checks content and order. It has no lock, so it suits logging from one thread only.
class CapturingLog final : public platform::EngineLog {
  public:
    void log(const platform::LogRecord& record) noexcept override {
        records.push_back(std::to_string(record.event_id) + " " +
                          std::to_string(static_cast<int>(record.level)) + " " +
                          std::string(record.text));
    }
    std::vector<std::string> records;
};

TEST(Events, FamiliesAddTheirIndexToTheirFirstId) {
    // The id is the family's first id plus the value's index: bad_request gives 6100 and denied,
    // 11 places on, gives 6111. Renumbering the enumeration therefore changes the logged ids.
    EXPECT_EQ(events::operation_failed(ipc_proto::ErrorCode::bad_request).id, 6100u);
    EXPECT_EQ(events::operation_failed(ipc_proto::ErrorCode::denied).id, 6111u);
    EXPECT_EQ(events::operation_failed(ipc_proto::ErrorCode::engine_unavailable).id, 6120u);
    EXPECT_EQ(events::certificate_renewal_failed(ipc_proto::ErrorCode::server_unavailable).id,
              6215u);
    EXPECT_EQ(events::caller_refused(ipc_pipe::CallerRefusal::QueryFailed).id, 6030u);
    EXPECT_EQ(events::caller_refused(ipc_pipe::CallerRefusal::SignatureNotTrusted).id, 6033u);
    EXPECT_EQ(events::caller_refused(ipc_pipe::CallerRefusal::PublisherWrong).id, 6034u);
    // One text and one level for a whole family.
    EXPECT_EQ(events::operation_failed(ipc_proto::ErrorCode::timeout).text, "operation failed");
    EXPECT_EQ(events::operation_failed(ipc_proto::ErrorCode::timeout).level,
              platform::LogLevel::Warn);
    EXPECT_EQ(events::caller_refused(ipc_pipe::CallerRefusal::ProgramNotAllowed).text,
              "pipe caller refused: not a signed Velmir program");
    EXPECT_EQ(events::certificate_renewal_failed(ipc_proto::ErrorCode::internal).text,
              "client certificate renewal failed; the current one is kept");
}

TEST(Events, DebugEventsNeverReachTheLog) {
    CapturingLog log;
    // The sink filters nothing itself, so the two events missing from the expected list were
    // dropped by log_event.
    log_event(log, events::kOperationDone);
    log_event(log, events::kCertificateRenewalWaits);
    log_event(log, events::kEngineStarted);
    log_event(log, events::kIdentityCannotBeOpened);
    log_event(log, events::kPipeNameTaken);
    EXPECT_EQ(log.records,
              (std::vector<std::string>{
                  "6000 1 engine started",
                  "6003 2 the device identity cannot be opened: reset it from the agent",
                  "6004 3 the engine's pipe already exists: another engine, or a program "
                  "pretending to be one"}));
}

}  // namespace
}  // namespace velmir::engine
