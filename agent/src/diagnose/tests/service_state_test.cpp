// The engine service's state, asked of a stand-in service manager on a private bus (the system
// bus as the process's environment names it), and with no bus at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diagnose/service_state.hpp"
#include "diagnose_fixtures.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::diagnose {
namespace {

TEST(ServiceState, EachUnitStateOverARealBus) {
    test::TempFolder folder;
    test::StandInServiceManager manager(folder.path().string());
    struct Case {
        std::string load_state;
        std::string active_state;
        std::string service;
    };
    const std::vector<Case> cases = {
        {"loaded", "active", "running"},        {"loaded", "activating", "starting"},
        {"loaded", "deactivating", "stopping"}, {"loaded", "inactive", "stopped"},
        {"loaded", "failed", "stopped"},        {"loaded", "reloading", "unknown"},
        {"loaded", "maintenance", "unknown"},   {"not-found", "inactive", "not_installed"},
        {"masked", "inactive", "stopped"},      {"error", "inactive", "stopped"},
    };
    for (const Case& c : cases) {
        manager.set_unit(c.load_state, c.active_state);
        EXPECT_EQ(service_state(), c.service) << c.load_state << " " << c.active_state;
    }
    // A unit the manager does not answer for.
    EXPECT_EQ(service_state("other.service"), "unknown");
}

TEST(ServiceState, NoBusIsUnknown) {
    test::TempFolder folder;
    {
        test::StandInServiceManager manager(folder.path().string());
        manager.set_unit("loaded", "active");
        ASSERT_EQ(service_state(), "running");
    }
    const std::string gone = "unix:path=" + folder.join("no-bus-here");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", gone.c_str(), 1);
    EXPECT_EQ(service_state(), "unknown");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "not an address", 1);
    EXPECT_EQ(service_state(), "unknown");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace velmir::agent::diagnose
