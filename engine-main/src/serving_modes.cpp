#include "serving_modes.hpp"

#include <chrono>
#include <memory>

#include "engine/stop_signal.hpp"
#include "platform/log_sinks.hpp"
#include "platform/service_notifier.hpp"
#include "platform/shutdown_signals.hpp"

namespace velmir::engine_main {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartWaitHint = 30'000ms;
constexpr auto kStopWaitHint = 20'000ms;

// The service's run with the journal as its log: a start-up failure is logged as event 6005,
// straight to the sink, and becomes exit status 1.
int run_engine_with_event_log(const engine::EngineSettings& settings,
                              std::shared_ptr<engine::StopSignal> stop,
                              const std::function<void()>& on_serving) {
    const std::shared_ptr<platform::EngineLog> log = platform::make_journal_log();
    auto run = engine::run_engine(settings, false, log, std::move(stop), on_serving);
    if (run) return 0;
    const engine::EngineEvent failed = engine::startup_failed_event(run.error());
    log->log({failed.level, failed.id, failed.text});
    return 1;
}

}  // namespace

Result<void, engine::StartupError> serve_console(const engine::EngineSettings& settings,
                                                 bool development) {
    auto stop = std::make_shared<engine::StopSignal>();
    // Without the watcher the engine still runs; only the signals then end it at once.
    const auto watcher = platform::ShutdownSignalWatcher::start(
        [stop](platform::ShutdownSignal) { stop->request_stop(); });
    return engine::run_engine(settings, development, platform::make_console_log(), stop, [] {});
}

Result<int, engine::StartupError> service_command(const engine::EngineSettings& settings) {
    if (!platform::started_by_service_manager()) {
        return engine::StartupError::NotStartedByServiceManager;
    }
    auto stop = std::make_shared<engine::StopSignal>();
    const std::shared_ptr<platform::ServiceNotifier> notifier = platform::make_service_notifier();
    // systemd stops a service with SIGTERM; SIGINT is taken the same way. A service has nothing
    // to reload, so SIGHUP changes nothing.
    const auto watcher =
        platform::ShutdownSignalWatcher::start([stop, notifier](platform::ShutdownSignal signal) {
            if (signal == platform::ShutdownSignal::HangUp || stop->stopped()) return;
            notifier->stopping(kStopWaitHint);
            stop->request_stop();
        });
    notifier->starting(kStartWaitHint);
    return run_engine_with_event_log(settings, stop, [notifier] { notifier->running(); });
}

}  // namespace velmir::engine_main
