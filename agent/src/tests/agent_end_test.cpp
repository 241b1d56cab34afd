// How the agent's process ends and what it leaves on disk. Asked to end by a signal (the session
// or the service manager ending it, a terminal's Ctrl+C or hang-up), it ends as "Quit" ends it:
// exit code 0, its run's folder gone, the browser sign-in's page in it included. Killed, it
// leaves its folder, which the next start removes, leaving alone the folder of an agent that
// still runs and whatever in its folder is not the agent's own. Where no tray host shows the tray,
// closing the main window ends it only when neither the Dock nor Desktop Assist could bring the
// window back. Started where no display answers, it says so before it ends.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_driver.hpp"
#include "agent_on_test_desktop.hpp"
#include "agent_program.hpp"
#include "gateway_test_suite.hpp"
#include "harness.hpp"
#include "test_desktop.hpp"

extern char** environ;

namespace velmir::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kEmail = "ada@example.org";
// "nobody" and "nogroup" on Debian: another account, for a test run as root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The run folders in the agent's folder: real folders named "run-...".
std::vector<fs::path> run_folders(const fs::path& agent_folder) {
    std::vector<fs::path> runs;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(agent_folder, failed)) {
        if (entry.path().filename().string().starts_with("run-") && !entry.is_symlink() &&
            entry.is_directory()) {
            runs.push_back(entry.path());
        }
    }
    return runs;
}

bool holds_file(const fs::path& folder, const std::string& name) {
    std::error_code failed;
    for (const auto& entry : fs::recursive_directory_iterator(folder, failed)) {
        if (entry.path().filename() == name) return true;
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The one run folder other than `known` whose tray picture is written (the agent's set-up has
// run); none when it does not come within a minute.
std::optional<fs::path> wait_for_new_run(const fs::path& agent_folder,
                                         const std::vector<fs::path>& known) {
    for (int i = 0; i < 1200; ++i) {
        for (const fs::path& run : run_folders(agent_folder)) {
            if (std::find(known.begin(), known.end(), run) == known.end() &&
                fs::exists(run / "main-tray.png")) {
                return run;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The built velmir-agent, started as the desktop starts it, with this process's environment
// (the test desktop's display and runtime folder); it runs until the test ends it.
pid_t start_agent() {
    const std::string program = std::string(VELMIR_BINARY_DIR) + "/agent/src/velmir-agent";
    const pid_t pid = ::fork();
    if (pid == 0) {
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, environ);
        ::_exit(127);
    }
    return pid;
}

// The exit code once `pid` ends within a minute (-1 when a signal ended it); none while it runs.
std::optional<int> wait_exit(pid_t pid) {
    for (int i = 0; i < 1200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

class AgentEnd : public GatewayTestSuite {};

TEST_F(AgentEnd, EachQuitSignalEndsTheAgentAsQuitDoesAndLeavesNothing) {
    gateway().call({{"op", "account"},
                    {"email", kEmail},
                    {"password", "pw-ada-7"},
                    {"providers", {"github"}}});
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        TempFolder runtime;
        // With no browser of its own in an empty data folder, the desktop's opener takes the one
        // the environment names, which shows nothing and ends.
        TempFolder data;
        AgentDriver driver(gateway(), {.environment = {"XDG_RUNTIME_DIR=" + runtime.path(),
                                                       "XDG_DATA_DIRS=" + data.path(),
                                                       "XDG_CURRENT_DESKTOP=", "BROWSER=/bin/true"},
                                       .engine = false});
        const fs::path agent_folder = fs::path(runtime.path()) / "velmir-agent";
        // A browser sign-in waits, its page handed to the browser: the page is on disk.
        auto attempt = driver.start("social_login", {{"provider", "github"}});
        for (int i = 0; i < 600 && !driver.value("social_link").is_string(); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(driver.value("social_open"), true) << c.name;
        const auto runs = run_folders(agent_folder);
        ASSERT_EQ(runs.size(), 1U) << c.name;
        EXPECT_TRUE(holds_file(runs[0], "sign-in.html")) << c.name;
        EXPECT_TRUE(holds_file(runs[0], "main-tray.png")) << c.name;

        ASSERT_EQ(::kill(driver.agent_pid(), c.signal), 0);
        EXPECT_EQ(driver.quit(), 0) << c.name;
        // The attempt had no answer: the agent ended while it waited.
        EXPECT_THROW(attempt.get(), std::runtime_error) << c.name;
        EXPECT_FALSE(fs::exists(runs[0])) << c.name;
        EXPECT_TRUE(run_folders(agent_folder).empty()) << c.name;
    }
}

TEST_F(AgentEnd, AKilledRunsFolderGoesAtTheNextStartAndNothingElseDoes) {
    Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    const fs::path agent_folder = fs::path(desktop.home.path()) / "velmir-agent";
    TempFolder elsewhere;
    const fs::path target = fs::path(elsewhere.path()) / "target";
    std::ofstream(target) << "kept";
    // What the agent's folder holds that is not the agent's: a link and a file by run folders'
    // names, a folder of another name, and (as root) another account's run folder.
    ASSERT_TRUE(fs::create_directory(agent_folder));
    ASSERT_EQ(::chmod(agent_folder.c_str(), 0700), 0);
    const fs::path link = agent_folder / "run-Link01";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
    std::ofstream(agent_folder / "run-File01") << "kept";
    ASSERT_TRUE(fs::create_directory(agent_folder / "notes"));
    std::ofstream(agent_folder / "notes" / "note") << "kept";
    const fs::path foreign = agent_folder / "run-Other1";
    ASSERT_TRUE(fs::create_directory(foreign));
    std::ofstream(foreign / "note") << "kept";
    const bool foreign_planted = ::geteuid() == 0 &&
                                 ::chown((foreign / "note").c_str(), kNobody, kNogroup) == 0 &&
                                 ::chown(foreign.c_str(), kNobody, kNogroup) == 0;
    const std::vector<fs::path> planted = {link, agent_folder / "run-File01", foreign};

    const pid_t killed = start_agent();
    const auto killed_run = wait_for_new_run(agent_folder, planted);
    ASSERT_TRUE(killed_run);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    EXPECT_EQ(wait_exit(killed), -1);
    // What a kill leaves.
    EXPECT_TRUE(fs::exists(*killed_run / "main-tray.png"));

    const pid_t next = start_agent();
    std::vector<fs::path> known = planted;
    known.push_back(*killed_run);
    const auto next_run = wait_for_new_run(agent_folder, known);
    ASSERT_TRUE(next_run);
    EXPECT_FALSE(fs::exists(*killed_run));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(read_file(agent_folder / "run-File01"), "kept");
    EXPECT_EQ(read_file(agent_folder / "notes" / "note"), "kept");
    if (foreign_planted) {
        EXPECT_EQ(read_file(foreign / "note"), "kept");
    } else {
        std::cout << "not checked (needs root): another account's run folder\n";
    }

    // A later launch hands over to the running agent and ends: the running agent's folder stays,
    // the later launch's own is gone with it.
    EXPECT_EQ(run_agent_program({}, {"XDG_RUNTIME_DIR=" + desktop.home.path(),
                                     "DISPLAY=" + desktop.display.name(), "NO_AT_BRIDGE=1"}),
              0);
    EXPECT_TRUE(fs::exists(*next_run / "main-tray.png"));
    std::vector<fs::path> runs = run_folders(agent_folder);
    std::erase_if(runs, [&](const fs::path& run) {
        return std::find(planted.begin(), planted.end(), run) != planted.end();
    });
    EXPECT_EQ(runs, std::vector<fs::path>{*next_run});

    ASSERT_EQ(::kill(next, SIGTERM), 0);
    EXPECT_EQ(wait_exit(next), 0);
    EXPECT_FALSE(fs::exists(*next_run));
}

// The agent's window of that label as the driver lists it; null when it is not open.
nlohmann::json window_of(AgentDriver& driver, const std::string& label) {
    for (const auto& window : driver.windows())
        if (window["label"] == label) return window;
    return nullptr;
}

bool shows(AgentDriver& driver, const std::string& label) {
    const nlohmann::json window = window_of(driver, label);
    return window.is_object() && window["visible"] == true;
}

TEST_F(AgentEnd, WithoutATrayHostClosingTheMainWindowQuitsOnlyWhenNothingCouldBringItBack) {
    gateway().call({{"op", "account"}, {"email", kEmail}, {"password", "pw-ada-7"}});
    // The test desktop runs no tray host: neither a status-notifier watcher on its bus nor an
    // owner of the X tray.
    const struct {
        bool dock;
        bool assist;
        bool stays;
    } cases[] = {
        {false, false, false},
        {true, false, true},
        {false, true, true},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("dock ") + (c.dock ? "on" : "off") + ", assist " +
                                 (c.assist ? "on" : "off");
        TempFolder config;
        TempFolder runtime;
        fs::create_directories(fs::path(config.path()) / "velmir");
        std::ofstream(fs::path(config.path()) / "velmir" / "assist.json")
            << nlohmann::json{{"enabled", c.assist}, {"dock", c.dock}}.dump();
        auto driver = start_agent_on_test_desktop(
            gateway(), {.environment = {"XDG_CONFIG_HOME=" + config.path(),
                                        "XDG_RUNTIME_DIR=" + runtime.path()},
                        .engine = false});
        if (c.dock) ASSERT_TRUE(eventually([&] { return shows(*driver, "dock"); }, 20s)) << name;
        if (c.assist) {
            ASSERT_TRUE(
                eventually([&] { return driver->value("assist_prefs")["running"] == true; }, 20s))
                << name;
        }
        driver->sign_in(kEmail, "pw-ada-7");
        const nlohmann::json main = window_of(*driver, "main");
        ASSERT_TRUE(main.is_object()) << name;
        ASSERT_TRUE(close_window(main["xid"].get<std::uint64_t>())) << name;

        if (!c.stays) {
            // Ended by itself, as the tray's Quit ends it.
            EXPECT_TRUE(eventually([&] { return process_ended(driver->agent_pid()); }, 30s))
                << name;
            EXPECT_EQ(driver->quit(), 0) << name;
            continue;
        }
        ASSERT_TRUE(eventually([&] { return !shows(*driver, "main"); }, 20s)) << name;
        // Hidden, not gone with the app.
        ASSERT_TRUE(window_of(*driver, "main").is_object()) << name;
        EXPECT_EQ(driver->session()["signed_in"], true) << name;
        // A later launch hands over to the running agent and brings the window back, as the
        // Dock or the popup would.
        const ToolRun later =
            run_tool({"/usr/bin/env", "-i", "XDG_RUNTIME_DIR=" + runtime.path(),
                      "DISPLAY=" + std::string(std::getenv("DISPLAY")), "NO_AT_BRIDGE=1",
                      std::string(VELMIR_BINARY_DIR) + "/agent/src/velmir-agent"},
                     {}, 90s);
        EXPECT_EQ(later.status, 0) << name;
        EXPECT_TRUE(eventually([&] { return shows(*driver, "main"); }, 20s)) << name;
        EXPECT_EQ(driver->session()["signed_in"], true) << name;
        EXPECT_EQ(driver->quit(), 0) << name;
    }
}

// Started where no display answers (a terminal over ssh, a service), the agent says so and what
// it needs on its standard error, and ends with exit code 1.
TEST(AgentStart, WithoutADisplayThatAnswersTheAgentSaysSoAndEndsWithOne) {
    // An X display number nothing listens on.
    int unused = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    const struct {
        const char* name;
        std::vector<std::string> display;
    } cases[] = {
        {"no display named", {}},
        {"an X display nothing listens on", {"DISPLAY=:" + std::to_string(unused)}},
        {"an X display name that names none", {"DISPLAY=not a display"}},
        {"a Wayland display nothing listens on",
         {"WAYLAND_DISPLAY=velmir-no-display", "GDK_BACKEND=wayland"}},
    };
    for (const auto& c : cases) {
        TempFolder home;
        std::vector<std::string> argv = {"/usr/bin/env",        "-i",
                                         "HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(),
                                         "NO_AT_BRIDGE=1",      "ASAN_OPTIONS=detect_leaks=0"};
        argv.insert(argv.end(), c.display.begin(), c.display.end());
        // Its standard error, where the test reads it.
        for (const std::string& part :
             {std::string("/bin/sh"), std::string("-c"), std::string("exec \"$0\" 2>&1"),
              std::string(VELMIR_BINARY_DIR) + "/agent/src/velmir-agent"}) {
            argv.push_back(part);
        }
        const ToolRun run = run_tool(argv, {}, 60s);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find("velmir-agent: no display to show its windows on. Start it in a "
                               "desktop session, or set DISPLAY (X11) or WAYLAND_DISPLAY "
                               "(Wayland) to a display that is running.\n"),
                  std::string::npos)
            << c.name << ": " << run.out;
    }
}

}  // namespace
}  // namespace velmir::test
