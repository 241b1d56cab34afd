// The account's flows with everything real: the agent (through its driver) beside a development
// engine and the test gateway with its dashboard, on a private Xvfb display. The sign-in and the
// device's set-up go through the main page's own form and buttons; the reset's question is the
// real box, answered with keys pressed by xdotool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "agent_driver.hpp"
#include "gateway_test_suite.hpp"
#include "node_script.hpp"

namespace velmir::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kEmail = "ada@example.org";
constexpr std::string_view kPassword = "pw-ada-7";

// What a command line printed; empty when it failed.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) {
        out += chunk.data();
    }
    return ::pclose(pipe) == 0 ? out : "";
}

// The pictures a person would see, kept for review beside the other helpers' screens.
std::string shot(const std::string& name) {
    const std::string folder = std::string(VELMIR_BINARY_DIR) + "/shots/account";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

// The reset's box once it is on the screen: its X window id.
std::string wait_for_box() {
    for (int i = 0; i < 300; ++i) {
        // The title is matched as a pattern: its "?" stands for any one character.
        std::string id = output_of(
            "xdotool search --onlyvisible --name '^Velmir: reset this device.$' 2>/dev/null");
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

void capture_box(const std::string& window, const std::string& path) {
    // The box's place on the screen, then those pixels of the screen.
    const std::string shell = output_of("xdotool getwindowgeometry --shell " + window);
    const auto value = [&](const std::string& key) {
        const auto at = shell.find(key + "=");
        return at == std::string::npos
                   ? std::string("0")
                   : shell.substr(at + key.size() + 1, shell.find('\n', at) - at - key.size() - 1);
    };
    const std::string grab =
        "/usr/bin/python3 -c \"import gi,sys; gi.require_version('Gdk','3.0'); "
        "from gi.repository import Gdk; x,y,w,h=map(int,sys.argv[1:5]); "
        "Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(),x,y,w,h)"
        ".savev(sys.argv[5],'png',[],[])\" " +
        value("X") + " " + value("Y") + " " + value("WIDTH") + " " + value("HEIGHT") + " " + path;
    EXPECT_EQ(std::system(grab.c_str()), 0) << grab;
}

// Keys pressed in the box, with the keyboard's focus given to it first.
void answer_box(const std::string& window, const std::string& keys) {
    const std::string command = "xdotool windowactivate --sync " + window +
                                " 2>/dev/null || xdotool windowfocus --sync " + window +
                                "; xdotool key --delay 100 " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class AccountFlows : public GatewayTestSuite {
  protected:
    std::string add_account() {
        return gateway().call(
            {{"op", "account"}, {"email", kEmail}, {"password", kPassword}})["userId"];
    }

    // token -> still live, of the dashboard's sessions.
    std::map<std::string, bool> sessions() {
        std::map<std::string, bool> out;
        const json all = gateway().call({{"op", "sessions"}});
        for (const auto& s : all["sessions"]) out[s["token"]] = s["live"];
        return out;
    }
};

TEST_F(AccountFlows, ThePageSignsInSetsUpTheDeviceAndLogoutSignsOut) {
    const std::string user = add_account();
    AgentDriver driver(gateway());
    driver.wait_for("main", "document.querySelector('[data-view=\"signin\"]')?.hidden === false");
    driver.script("main", "document.querySelector('#email').value = '" + std::string(kEmail) +
                              "'; document.querySelector('#password').value = '" +
                              std::string(kPassword) +
                              "'; document.querySelector('#signin-button').click(); return 1;");
    // The engine beside the agent made its identity at its start: the page goes on to its main
    // view, where the device is then linked.
    driver.wait_for("main", "document.querySelector('[data-view=\"main\"]')?.hidden === false");
    driver.capture("main", shot("main-after-sign-in.png"));
    const auto session = driver.session();
    EXPECT_EQ(session["signed_in"], true);
    EXPECT_EQ(session["user_id"], user);
    EXPECT_EQ(session["method"], "password");
    const auto live = sessions();
    ASSERT_EQ(live.size(), 1U);
    const std::string token = live.begin()->first;

    const auto created = driver.run("create_identity");
    // The identity is there already: the engine's own answer comes back unchanged.
    EXPECT_EQ(created["error"]["code"], "bad_request") << created.dump();
    const std::string device_id = driver.value("get_status")["device_id"];
    const auto registered = driver.run("register_device", {{"name", "  Test laptop "}});
    ASSERT_EQ(registered["ok"], true) << registered.dump();
    const json device = gateway().call({{"op", "device"}, {"deviceId", device_id}})["device"];
    ASSERT_TRUE(device.is_object()) << registered.dump();
    EXPECT_EQ(device["account"], user);
    EXPECT_EQ(device["name"], "Test laptop");

    EXPECT_EQ(driver.value("logout")["signed_in"], false);
    EXPECT_FALSE(sessions().at(token));
    EXPECT_EQ(driver.run("create_identity")["error"]["code"], "not_signed_in");
    EXPECT_EQ(driver.quit(), 0);
}

// Keys pressed in the main window as soon as it shows, while its page still waits for the engine
// (held stopped, as on a loaded computer), are all in the sign-in form once it shows, in the
// order they were typed; Enter then signs in with them.
TEST_F(AccountFlows, KeysTypedWhileThePageLoadsAllReachTheSignInForm) {
    const std::string user = add_account();
    AgentDriver::Options options;
    options.engine_held = true;
    AgentDriver driver(gateway(), options);
    const std::string loading =
        "document.querySelector('[data-view=\"loading\"]').hidden === false";
    ASSERT_EQ(driver.script("main", "return " + loading + ";"), true);
    std::string xid;
    for (const auto& window : driver.windows()) {
        if (window["label"] == "main") xid = std::to_string(window["xid"].get<std::uint64_t>());
    }
    ASSERT_FALSE(xid.empty()) << driver.windows().dump();
    // A slip taken back with Backspace is part of what was typed.
    const std::string typing = "xdotool windowfocus --sync " + xid +
                               " && xdotool type --delay 30 '" + std::string(kEmail) +
                               "' && xdotool key Tab && xdotool type " + "--delay 30 '" +
                               std::string(kPassword) + "9' && xdotool key BackSpace";
    ASSERT_EQ(std::system(typing.c_str()), 0) << typing;
    // Typed while the page still waited: nothing it shows takes keys yet.
    ASSERT_EQ(driver.script("main", "return " + loading + ";"), true);

    driver.resume_engine();
    driver.wait_for("main", "document.querySelector('[data-view=\"signin\"]')?.hidden === false");
    EXPECT_EQ(driver.script("main", "return document.querySelector('#email').value;"), kEmail);
    EXPECT_EQ(driver.script("main", "return document.querySelector('#password').value;"),
              kPassword);
    ASSERT_EQ(std::system("xdotool key Return"), 0);
    driver.wait_for("main", "document.querySelector('[data-view=\"main\"]')?.hidden === false");
    EXPECT_EQ(driver.session()["user_id"], user);
}

TEST_F(AccountFlows, TheResetAsksInARealBoxAndOnlyYesResets) {
    add_account();
    AgentDriver driver(gateway());
    ASSERT_EQ(driver.run("login", {{"email", kEmail}, {"password", kPassword}})["ok"], true);
    const std::string before = driver.value("get_status")["device_id"];
    const std::string token = sessions().begin()->first;
    const json args = {{"confirmation", "RESET"}, {"password", kPassword}};

    // Enter takes the default answer, No: nothing reaches the engine.
    auto refused = driver.start("reset_identity", args);
    std::string box = wait_for_box();
    ASSERT_FALSE(box.empty()) << "no box";
    capture_box(box, shot("reset-confirmation.png"));
    answer_box(box, "Return");
    EXPECT_EQ(refused.get()["error"]["code"], "cancelled");
    EXPECT_EQ(driver.value("get_status")["device_id"], before);
    EXPECT_EQ(driver.session()["signed_in"], true);

    // Yes: a new identity, and the account signed out with the token it had.
    auto reset = driver.start("reset_identity", args);
    box = wait_for_box();
    ASSERT_FALSE(box.empty()) << "no box";
    answer_box(box, "Tab Return");
    const auto answer = reset.get();
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_NE(driver.value("get_status")["device_id"], before);
    EXPECT_EQ(driver.session()["signed_in"], false);
    EXPECT_FALSE(sessions().at(token));
    EXPECT_EQ(driver.quit(), 0);
}

TEST_F(AccountFlows, TheBrowserSignInGoesThroughTheDesktopsOpener) {
    gateway().call(
        {{"op", "account"}, {"email", kEmail}, {"password", kPassword}, {"providers", {"github"}}});
    // The desktop's opener finds no browser of its own in an empty data folder and takes the one
    // the environment names: the test browser, which prints where it ended.
    TempFolder folder;
    std::filesystem::create_directories(folder.path() + "/data");
    const std::string pages = folder.path() + "/browser.out";
    const std::string script = folder.path() + "/browser.sh";
    std::ofstream(script) << "#!/bin/sh\nexec " << node_program() << " " << test_peer_dir()
                          << "/browser.mjs \"$1\" > " << pages << " 2>&1\n";
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    AgentDriver driver(gateway(), {.arguments = {},
                                   .environment = {"XDG_DATA_DIRS=" + folder.path() + "/data",
                                                   "XDG_CURRENT_DESKTOP=", "BROWSER=" + script}});
    ASSERT_EQ(driver.run("login", {{"email", kEmail}, {"password", kPassword}})["ok"], true);
    const std::string old_token = sessions().begin()->first;

    auto attempt = driver.start("social_login", {{"provider", "github"}});
    for (int i = 0; i < 300 && !driver.value("social_link").is_string(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(driver.value("social_open"), true);
    const auto answer = attempt.get();
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["method"], "github");
    // A fresh browser sign-in: the reset's window has (nearly) all of its 300 s left.
    EXPECT_GE(answer["value"]["reauth_seconds_left"], 290);
    // The browser prints once its page is in, which may be just after the agent's answer.
    std::string printed;
    for (int i = 0; i < 500 && printed.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(pages);
        printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(printed, "200 You are signed in to Velmir\n");
    // The earlier session was signed out at the dashboard; the main window is up.
    EXPECT_FALSE(sessions().at(old_token));
    const auto windows = driver.windows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows[0]["label"], "main");
    EXPECT_EQ(windows[0]["visible"], true);
    EXPECT_EQ(driver.quit(), 0);
}

// Asked to end while its commands are still talking to the dashboard, the agent ends cleanly: the
// process's exit does not tear the TLS library down under the connections being made.
TEST_F(AccountFlows, AnEndWhileCommandsTalkToTheDashboardIsClean) {
    add_account();
    AgentDriver driver(gateway());
    ASSERT_EQ(driver.run("login", {{"email", kEmail}, {"password", kPassword}})["ok"], true);
    const auto workspace_requests = [&] {
        int count = 0;
        const json seen = gateway().call({{"op", "requests"}});
        for (const auto& request : seen["requests"]) {
            if (request["path"].get<std::string>().ends_with("/workspace")) ++count;
        }
        return count;
    };
    // The page keeps eight fetches of the workspace going, each on a new connection, to the end.
    driver.script("main",
                  "const ipc = window.__VELMIR_IPC__;"
                  "const again = () => ipc.invoke('workspace', {}).then(again, again);"
                  "for (let i = 0; i < 8; ++i) again();"
                  "return true;");
    for (int i = 0; i < 600 && workspace_requests() < 24; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(workspace_requests(), 24);
    // A fault in a job at the exit is the sanitizer's report, which fails the test at the end.
    EXPECT_EQ(driver.quit(), 0);
}

}  // namespace
}  // namespace velmir::test
