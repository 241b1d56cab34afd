#pragma once
// The engine service's state as the system's service manager reports it over the system bus.

#include <string>
#include <string_view>

namespace velmir::agent::diagnose {

inline constexpr std::string_view kEngineUnit = "velmir-engine.service";

// "not_installed" when the manager knows no such unit; "running", "starting", "stopping" or
// "stopped" from its activity; "unknown" for any other activity and whenever the bus or the
// manager cannot be asked. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system's.
std::string service_state(std::string_view unit = kEngineUnit);

// The mapping alone: a unit's LoadState and ActiveState to the state above.
std::string service_state_of(std::string_view load_state, std::string_view active_state);

}  // namespace velmir::agent::diagnose
