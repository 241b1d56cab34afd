#pragma once
// The one body that both ways of running the engine share: it hardens the process and reads the
// protections back, checks the device identity, builds the shared state, requires the trust
// inputs of the build, takes the engine's pipe, serves until the stop signal is set, and returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "engine/engine_settings.hpp"
#include "engine/events.hpp"
#include "engine/stop_signal.hpp"
#include "platform/engine_log.hpp"

namespace velmir::engine {

enum class StartupError : std::uint8_t {
    Hardening = 0,
    IdentityFolder = 1,
    NoGateway = 2,
    NoKmsKeys = 3,
    NoPublisher = 4,
    PipeNameTaken = 5,
    PipeNotCreated = 6,
    DevelopmentMode = 7,
    NotStartedByServiceManager = 8,
};

std::string_view startup_error_message(StartupError error);

// Event 6005: a start-up that failed, with the error's message, at level error.
EngineEvent startup_failed_event(StartupError error);

// The values fixed when the engine was built. Tests hand in others to run the checks that this
// build's values never fail.
struct EngineBuildValues {
    std::string_view trusted_kms_keys;       // "kid:hex,kid:hex"
    std::string_view publisher;              // the signer certificate's common name
    std::string_view publisher_cert_sha256;  // 64 hexadecimal digits
    bool development_build = false;
};

EngineBuildValues this_build();

// What a test replaces in a run; an empty member keeps the system's.
struct EngineRunSeams {
    // The Unix seconds that date certificates (none before 1970).
    std::function<std::optional<std::uint64_t>()> unix_time_now;
};

// The settings' trusted keys and log are ignored: the keys come from the build, the log is `log`.
// `development` (serve --dev) skips the hardening and creates a missing identity; only a
// development build goes on to serve with it. `on_serving` runs once, when the engine's pipe
// exists and just before it serves. Returns when the engine has stopped; a failure before it
// served is the StartupError.
Result<void, StartupError> run_engine(const EngineSettings& settings, bool development,
                                      std::shared_ptr<platform::EngineLog> log,
                                      std::shared_ptr<StopSignal> stop,
                                      const std::function<void()>& on_serving,
                                      const EngineBuildValues& build = this_build(),
                                      const EngineRunSeams& seams = {});

}  // namespace velmir::engine
