// The diagnosis in the whole agent, called by its main page beside a real engine: the engine's
// self-check, the service state from the stand-in manager, the records from a journal file made
// for the test, what is missing beside the agent, the view a person reads, and a stopped engine.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_driver.hpp"
#include "diagnose_fixtures.hpp"
#include "gateway_test_suite.hpp"

namespace velmir::test {
namespace {

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

const std::string kResultShown =
    "!document.querySelector('#diagnose-result').hidden && "
    "document.querySelector('#diagnose-checking').hidden";

std::string in(const TempFolder& folder, const std::string& name) {
    return folder.path() + "/" + name;
}

std::string picture(const std::string& name) {
    return std::string(VELMIR_BINARY_DIR) + "/agent/src/diagnose/" + name;
}

class DiagnosedAgent : public GatewayTestSuite {};

TEST_F(DiagnosedAgent, TheViewShowsTheServiceTheFilesAndTheRecords) {
    TempFolder folder;
    StandInServiceManager manager(folder.path());
    manager.set_unit("loaded", "active");
    const std::string journal = in(folder, "engine.journal");
    const std::uint64_t base = 1765700000000000;
    write_journal(journal, {
                               {base,
                                {{"SYSLOG_IDENTIFIER", "VelmirEngine"},
                                 {"_SYSTEMD_UNIT", "velmir-engine.service"},
                                 {"VELMIR_EVENT_ID", "6000"},
                                 {"PRIORITY", "6"},
                                 {"MESSAGE", "engine started, serving the local socket"}}},
                               {base + 60'000'000,
                                {{"SYSLOG_IDENTIFIER", "VelmirEngine"},
                                 {"_SYSTEMD_UNIT", "velmir-engine.service"},
                                 {"VELMIR_EVENT_ID", "6021"},
                                 {"PRIORITY", "4"},
                                 {"MESSAGE", "memory could not be locked"}}},
                               {base + 120'000'000,
                                {{"SYSLOG_IDENTIFIER", "VelmirEngine"},
                                 {"_SYSTEMD_UNIT", "velmir-engine.service"},
                                 {"VELMIR_EVENT_ID", "6040"},
                                 {"PRIORITY", "3"},
                                 {"MESSAGE", "the gateway refused the device"}}},
                           });
    // Opened with --diagnose, the main page runs the diagnosis itself.
    AgentDriver::Options options;
    options.arguments = {"--diagnose"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + manager.address(),
                           "VELMIR_TEST_JOURNAL_FILE=" + journal};
    AgentDriver driver(gateway(), options);

    const auto reply = driver.value("diagnose");
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"engine", "engine_error", "state",
                                                        "service", "missing_files", "events"}));
    ASSERT_TRUE(reply["engine"].is_object()) << reply.dump();
    const auto engine_keys = keys_of(reply["engine"]);
    EXPECT_TRUE(std::is_sorted(engine_keys.begin(), engine_keys.end())) << reply.dump();
    EXPECT_EQ(reply["engine_error"], nullptr);
    EXPECT_EQ(reply["state"], "unregistered");
    EXPECT_EQ(reply["service"], "running");
    // Beside the agent lie only the engine and the agent itself.
    EXPECT_EQ(reply["missing_files"].dump(),
              R"(["velmir-host",".env","com.velmir.host.json","velmir-agent.env"])");
    EXPECT_EQ(
        reply["events"].dump(),
        R"([{"time":"2025-12-14T08:15:20.000000Z","level":"error","id":6040,"text":"the gateway refused the device"},)"
        R"({"time":"2025-12-14T08:14:20.000000Z","level":"warning","id":6021,"text":"memory could not be locked"},)"
        R"({"time":"2025-12-14T08:13:20.000000Z","level":"info","id":6000,"text":"engine started, serving the local socket"}])");

    driver.wait_for("main", kResultShown);
    driver.wait_for("main", "document.querySelector('#diagnose-log').textContent.includes('6040')");
    // The log shows local times the page could read, not the raw stamps.
    EXPECT_EQ(driver.script("main",
                            "return document.querySelector('#diagnose-log').textContent"
                            ".includes('2025-12-14T');"),
              false);
    driver.capture("main", picture("diagnose-running.png"));

    // The engine stops: its parts are empty, everything else is still there.
    driver.stop_engine();
    manager.set_unit("loaded", "failed");
    const auto stopped = driver.value("diagnose");
    EXPECT_EQ(stopped["engine"], nullptr);
    EXPECT_EQ(stopped["engine_error"], "engine_unavailable");
    EXPECT_EQ(stopped["state"], nullptr);
    EXPECT_EQ(stopped["service"], "stopped");
    EXPECT_EQ(stopped["missing_files"], reply["missing_files"]);
    EXPECT_EQ(stopped["events"], reply["events"]);

    driver.script("main", "document.querySelector('#diagnose-again').click(); return true;");
    driver.wait_for("main", kResultShown +
                                " && document.querySelector('#diagnose-checks')"
                                ".textContent.length > 0 && !document.querySelector("
                                "'#diagnose-steps-block').hidden");
    driver.capture("main", picture("diagnose-stopped.png"));
    EXPECT_EQ(driver.quit(), 0);
}

// The agent's own reader of the system journal: a program named like it, first in PATH and in the
// agent's working folder, never runs.
TEST_F(DiagnosedAgent, APlantedReaderNeverRuns) {
    TempFolder folder;
    const std::string marker = in(folder, "planted-ran");
    write_script(in(folder, "journalctl"), "touch '" + marker + "'; exit 0");
    const auto old_folder = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const char* path = std::getenv("PATH");
    {
        AgentDriver::Options options;
        options.environment = {"PATH=" + folder.path() + ":" +
                               (path != nullptr ? path : "/usr/bin:/bin")};
        AgentDriver driver(gateway(), options);
        std::filesystem::current_path(old_folder);
        const auto reply = driver.value("diagnose");
        EXPECT_TRUE(reply["events"].is_array()) << reply.dump();
        EXPECT_EQ(driver.quit(), 0);
    }
    std::filesystem::current_path(old_folder);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace velmir::test
