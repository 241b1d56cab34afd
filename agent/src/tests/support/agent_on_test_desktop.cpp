/*
 * Builds the agent's environment from the test desktop's values, starts the driver with it, then
 * writes those values back into this process. The agent and the test process therefore get their
 * variables by separate routes.
 */
#include "agent_on_test_desktop.hpp"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_desktop.hpp"

namespace velmir::test {

std::unique_ptr<AgentDriver> start_agent_on_test_desktop(const TestGateway& gateway,
                                                         AgentDriver::Options options) {
    TestDesktop& desktop = TestDesktop::shared();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the driver exists, because its start changes these variables and getenv's
    // pointer need not outlive that.
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"DISPLAY", desktop.display()},
        {"DBUS_SESSION_BUS_ADDRESS", desktop.session_bus()},
        {"XDG_RUNTIME_DIR", runtime != nullptr ? runtime : ""},
    };
    // An empty NO_AT_BRIDGE leaves the bridge on; the driver's display sets it to 1.
    std::vector<std::string> environment = {"DISPLAY=" + desktop.display(),
                                            "DBUS_SESSION_BUS_ADDRESS=" + desktop.session_bus(),
                                            "NO_AT_BRIDGE="};
    // Appended last, so that a name the caller repeats comes after the desktop's entry.
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    options.environment = std::move(environment);
    auto driver = std::make_unique<AgentDriver>(gateway, std::move(options));
    for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("NO_AT_BRIDGE");
    return driver;
}

}  // namespace velmir::test
