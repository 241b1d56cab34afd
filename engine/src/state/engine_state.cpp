/*
 * Turns the start-up settings into the shared state, adding the system clocks and a real sleep as
 * defaults, and passes events on to the log, which may be absent.
 */
#include "state/engine_state.hpp"

#include <thread>
#include <utility>

#include "platform/wall_clock.hpp"

namespace velmir::engine {

// Members are initialised in the order the class declares them. custody_factory reads the members
// data_folder and custody_policy, so it must stay declared after them; settings.data_folder has
// been moved from by then.
EngineState::EngineState(EngineSettings settings)
    : data_folder(std::move(settings.data_folder)),
      suite(settings.suite),
      custody_policy(settings.custody_policy),
      operation_audit(settings.operation_audit),
      file_encryption(settings.file_encryption),
      file_batch(settings.file_batch),
      gateway(std::move(settings.gateway)),
      trusted_kms_keys(std::move(settings.trusted_kms_keys)),
      log(std::move(settings.log)),
      custody_factory(key_provider::custody_factory(data_folder, custody_policy)),
      unix_time_now([] { return platform::unix_seconds(platform::system_wall_clock().now()); }),
      monotonic_now([] { return std::chrono::steady_clock::now(); }),
      report_pause([](std::chrono::seconds span) { std::this_thread::sleep_for(span); }) {}

void log_event(const EngineState& state, platform::LogLevel level, std::uint32_t event_id,
               std::string_view text) {
    if (state.log && platform::log_level_passes(level)) {
        state.log->log({level, event_id, text});
    }
}

void log_event(const EngineState& state, const EngineEvent& event) {
    // The level is tested in the overload that takes the log itself.
    if (state.log) log_event(*state.log, event);
}

}  // namespace velmir::engine
