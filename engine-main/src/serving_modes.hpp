#pragma once
// The two ways the engine serves: in a terminal until interrupted (`serve`), or as the systemd
// service (`service`), which reports its progress to the service manager and logs to the
// journal.

#include "base/result.hpp"
#include "engine/engine_settings.hpp"
#include "engine/run_engine.hpp"

namespace velmir::engine_main {

// Runs the engine with its records on standard error until SIGINT, SIGTERM or SIGHUP.
Result<void, engine::StartupError> serve_console(const engine::EngineSettings& settings,
                                                 bool development);

// Runs the engine under the service manager: "starting", then "running" once it serves, then
// "stopping" when SIGTERM (or SIGINT) asks it to stop; records go to the journal. Gives the
// exit status: 0 after a clean stop, 1 when start-up failed (then logged as event 6005). Without
// a service manager it does not start (NotStartedByServiceManager).
Result<int, engine::StartupError> service_command(const engine::EngineSettings& settings);

}  // namespace velmir::engine_main
