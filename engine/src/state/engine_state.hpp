#pragma once
// The engine's shared state: built once by the engine program (or a test) from its settings, then
// shared by reference with every pipe worker, the renewal thread and the report threads. Only the
// members behind a mutex change after start-up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_settings.hpp"
#include "engine/events.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/mlkem.hpp"
#include "platform/engine_log.hpp"
#include "sessions/file_sessions.hpp"
#include "state/admission.hpp"
#include "state/operation_status.hpp"
#include "state/registration_state.hpp"

namespace velmir::engine {

// The Unix seconds of the system clock (none before 1970) and the monotonic clock; tests replace
// both.
using UnixTimeNow = std::function<std::optional<std::uint64_t>()>;
using MonotonicNow = std::function<SteadyTime()>;
// How a report thread waits between its attempts; tests record the waits instead of sleeping.
using ReportPause = std::function<void(std::chrono::seconds)>;

// An optional Unix time before which the renewal thread asks nothing, behind its own mutex.
class CertificateRenewalGate {
  public:
    std::mutex mutex;
    std::optional<std::uint64_t> not_before;
};

class EngineState {
  public:
    // The custody factory is made for the data folder and policy, the clocks are the system's.
    explicit EngineState(EngineSettings settings);
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    std::string data_folder;
    key_provider::MlKemSuite suite;
    key_provider::CustodyPolicy custody_policy;
    bool operation_audit;
    bool file_encryption;
    bool file_batch;
    std::optional<GatewaySettings> gateway;
    std::vector<TrustedKmsKey> trusted_kms_keys;
    std::shared_ptr<platform::EngineLog> log;
    key_provider::CustodyFactory custody_factory;
    UnixTimeNow unix_time_now;
    MonotonicNow monotonic_now;
    ReportPause report_pause;

    FileSessionTable file_sessions;
    CertificateRenewalGate certificate_renewal_gate;
    RegistrationStateCache registration_state;
    CallerTable callers;
    OperationStatusCache operation_status;
};

// Hands the record to the log when its level reaches the minimum level; debug events never do.
void log_event(const EngineState& state, platform::LogLevel level, std::uint32_t event_id,
               std::string_view text);
void log_event(const EngineState& state, const EngineEvent& event);

}  // namespace velmir::engine
