// The agent driven whole, as the later flows drive it: the driver program beside a real engine
// (serve --dev) and the test gateway, on a private Xvfb display, its commands called through the
// real pages' bridge.
#include "agent_driver.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/address_sanitizer.hpp"
#include "gateway_test_suite.hpp"
#include "test_desktop.hpp"

namespace velmir::test {
namespace {

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The device id the engine of `folder` reports to a local command.
std::string engine_device_id(const std::string& folder) {
    const std::string output = folder + "/status.txt";
    const std::string command = folder + "/velmir-engine --data-dir " + folder +
                                "/identity status > " + output + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("device id:")) return line.substr(line.find("dvc_"));
    }
    return "";
}

class DrivenAgent : public GatewayTestSuite {};

TEST_F(DrivenAgent, CommandsRunAsThePagesRunThemAndTheWindowIsCaptured) {
    AgentDriver driver(gateway());

    // A reply record in its declared order, with this stack's dashboard.
    const auto info = driver.run("app_info");
    ASSERT_EQ(info["ok"], true) << info.dump();
    EXPECT_EQ(keys_of(info["value"]),
              (std::vector<std::string>{"agent_version", "build", "dashboard_url", "links",
                                        "social", "computer_name", "engine", "settings_ok",
                                        "open_diagnose", "limits"}));
    EXPECT_EQ(info["value"]["dashboard_url"], gateway().dashboard_url());

    // The engine beside the agent answers, its result sorted, and it is that engine's device.
    const auto status = driver.value("get_status");
    const auto status_keys = keys_of(status);
    EXPECT_TRUE(std::is_sorted(status_keys.begin(), status_keys.end())) << status.dump();
    EXPECT_EQ(status["state"], "unregistered");
    EXPECT_EQ(status["device_id"], engine_device_id(driver.folder()));

    // The main window as a person sees it, kept beside the test to look at: the sign-in page,
    // painted at the window's size, once the page has chosen it.
    driver.wait_for("main", "document.querySelector('[data-view=\"signin\"]')?.hidden === false");
    const std::string picture =
        std::string(VELMIR_BINARY_DIR) + "/agent/src/tests/driven-agent-main.png";
    driver.capture("main", picture);
    GdkPixbuf* image = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 560);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 720);
    std::set<std::uint32_t> colours;
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
        const guchar* row =
            pixels + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(image);
        for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
            const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            colours.insert(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
    }
    g_object_unref(image);
    // Text, buttons and fields, not one blank colour.
    EXPECT_GT(colours.size(), 50U);
    EXPECT_EQ(driver.script("main", "return document.title;"), "Velmir");

    // The gates a page's call passes: the permission table by the calling window's label.
    driver.open_window("tools");
    const auto windows = driver.windows();
    ASSERT_EQ(windows.size(), 2U) << windows.dump();
    EXPECT_EQ(windows[1]["label"], "tools");
    EXPECT_EQ(driver.run("file_progress", nlohmann::json::object(), "tools").dump(),
              R"({"ok":true,"value":{"running":false,"done":0,"total":0}})");
    EXPECT_EQ(driver.run("app_info", nlohmann::json::object(), "tools").dump(),
              R"({"ok":false,"error":"command app_info not allowed"})");

    // A session made by the agent's own sign-in at the test dashboard.
    const std::string user_id = gateway().call(
        {{"op", "account"}, {"email", "ada@example.org"}, {"password", "pw-7"}})["userId"];
    EXPECT_EQ(driver.sign_in("ada@example.org", "pw-7"), user_id);
    const auto session = driver.session();
    EXPECT_EQ(session["signed_in"], true);
    EXPECT_EQ(session["user_id"], user_id);
    EXPECT_THROW(driver.sign_in("ada@example.org", "wrong"), std::runtime_error);
    EXPECT_EQ(driver.session()["user_id"], user_id);

    // A call still running does not hold up the next; a call the frame refuses never settles.
    auto refused = driver.start("no_such_command", nlohmann::json::object(), "main",
                                std::chrono::milliseconds(1500));
    EXPECT_EQ(driver.value("file_progress")["running"], false);
    EXPECT_THROW(refused.get(), std::runtime_error);

    EXPECT_EQ(driver.quit(), 0);
}

// Without a display its event loop never runs: the program ends with a failure, rather than hang
// at its end on the request reader that waited for that loop.
TEST(AgentDriverProgram, EndsWhenItsEventLoopCannotStart) {
    const std::string program =
        std::string(VELMIR_BINARY_DIR) + "/agent/src/tests/velmir_agent_driver";
    const ToolRun run = run_tool(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "ASAN_OPTIONS=detect_leaks=0", program},
        "", std::chrono::seconds(60));
    EXPECT_EQ(run.status, 1) << run.out;
}

// A sanitizer's report in either program fails the test that ran it, whole: from its first line
// to its summary, the stack symbolized down to main. (A fault of the main thread, as the
// sanitizer reports any fault.)
TEST_F(DrivenAgent, AReportOfEitherProgramFailsTheTestWithItsWholeStack) {
#if !defined(VELMIR_ADDRESS_SANITIZER)
    GTEST_SKIP() << "a build without AddressSanitizer writes no report";
#else
    struct Case {
        const char* program;
        pid_t (AgentDriver::*pid)() const;
    };
    for (const Case& c : {Case{"velmir-agent", &AgentDriver::agent_pid},
                          Case{"velmir-engine", &AgentDriver::engine_pid}}) {
        SCOPED_TRACE(c.program);
        auto driver = std::make_unique<AgentDriver>(gateway());
        const pid_t pid = ((*driver).*c.pid)();
        ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, SIGSEGV), 0);
        ::testing::TestPartResultArray failures;
        {
            const ::testing::ScopedFakeTestPartResultReporter caught(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            driver.reset();
        }
        ASSERT_EQ(failures.size(), 1);
        const std::string report = failures.GetTestPartResult(0).message();
        EXPECT_NE(report.find(std::string("asan.") + c.program + "." + std::to_string(pid)),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("ERROR: AddressSanitizer: SEGV"), std::string::npos) << report;
        EXPECT_NE(report.find(" in main "), std::string::npos) << report;
        EXPECT_NE(report.find("SUMMARY: AddressSanitizer: SEGV"), std::string::npos) << report;
    }
#endif
}

}  // namespace
}  // namespace velmir::test
