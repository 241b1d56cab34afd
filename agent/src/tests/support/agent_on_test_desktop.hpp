#pragma once
// The whole agent (AgentDriver) on the shared test desktop of tests/desktop/ instead of the
// driver's own display: beside real programs, with the session and accessibility buses, and the
// toolkit's accessibility bridge on, as on a user's desktop.

#include <memory>

#include "agent_driver.hpp"

namespace velmir::test {

// Starts the agent there with `options` (its environment goes over the desktop's). The driver's
// own display would take this process's DISPLAY and buses: they point at the test desktop again
// once the agent runs, so that the tools and windows a test starts share its desktop.
std::unique_ptr<AgentDriver> start_agent_on_test_desktop(const TestGateway& gateway,
                                                         AgentDriver::Options options);

}  // namespace velmir::test
