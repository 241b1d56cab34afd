#pragma once
// Every event the engine writes: its id, its level and its one fixed text. Nothing that came
// from a request, a file or the gateway is ever part of an event. Writers name an event from
// this catalogue and never spell an id or a text themselves.

#include <cstdint>
#include <string_view>

#include "ipc-pipe/caller_check.hpp"
#include "ipc-proto/error_code.hpp"
#include "platform/engine_log.hpp"

namespace velmir::engine {

struct EngineEvent {
    std::uint32_t id;
    platform::LogLevel level;
    std::string_view text;

    friend constexpr bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

namespace events {

using platform::LogLevel;

inline constexpr EngineEvent kEngineStarted{6000, LogLevel::Info, "engine started"};
inline constexpr EngineEvent kEngineStopped{6001, LogLevel::Info, "engine stopped"};
inline constexpr EngineEvent kIdentityCreatedAtStart{6002, LogLevel::Info,
                                                     "device identity created"};
inline constexpr EngineEvent kIdentityCannotBeOpened{
    6003, LogLevel::Warn, "the device identity cannot be opened: reset it from the agent"};
inline constexpr EngineEvent kPipeNameTaken{
    6004, LogLevel::Error,
    "the engine's pipe already exists: another engine, or a program pretending to be one"};
// 6005 carries the start-up error's message: see startup_failed_event (run_engine.hpp).
inline constexpr std::uint32_t kStartupFailedId = 6005;
inline constexpr EngineEvent kRequestNotValid{6010, LogLevel::Warn, "request refused: not valid"};
inline constexpr EngineEvent kCallerNotAllowed{6011, LogLevel::Warn,
                                               "request refused: caller not allowed"};
inline constexpr EngineEvent kRateLimited{6012, LogLevel::Warn, "request refused: rate limit"};
inline constexpr EngineEvent kTooManyAtOnce{6013, LogLevel::Warn,
                                            "request refused: too many at once"};
inline constexpr EngineEvent kOperationDone{6020, LogLevel::Debug, "operation done"};
inline constexpr EngineEvent kIdentityResetByAgent{6021, LogLevel::Info,
                                                   "device identity reset by the agent"};
inline constexpr EngineEvent kIdentityCreatedByAgent{6022, LogLevel::Info,
                                                     "device identity created by the agent"};
inline constexpr EngineEvent kIdentityFolderMovedAside{
    6023, LogLevel::Warn, "the identity folder failed its permission check and was moved aside"};
inline constexpr EngineEvent kOperationNotReported{6024, LogLevel::Warn,
                                                   "an operation result could not be reported"};
inline constexpr EngineEvent kCertificateRenewed{6040, LogLevel::Info,
                                                 "client certificate renewed"};
inline constexpr EngineEvent kCertificateRenewalWaits{
    6042, LogLevel::Debug, "client certificate renewal waits, as the gateway asked"};
inline constexpr EngineEvent kCertificateExpired{
    6043, LogLevel::Warn,
    "the client certificate has expired: the next signed-in request enrols again"};

// 6030 + the reason the caller check gave.
EngineEvent caller_refused(ipc_pipe::CallerRefusal reason);
// 6100 + the code's index: a request, or a chunk batch, that failed.
EngineEvent operation_failed(ipc_proto::ErrorCode code);
// 6200 + the code's index: a certificate renewal that failed.
EngineEvent certificate_renewal_failed(ipc_proto::ErrorCode code);

}  // namespace events

// Hands the event to the log when its level reaches the minimum level (debug events never do).
void log_event(platform::EngineLog& log, const EngineEvent& event);

}  // namespace velmir::engine
