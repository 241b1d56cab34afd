// Text protection and the workspace as a person uses them: the whole agent (the driver) beside a
// real engine and the test gateway with its dashboard. The device is registered and approved at
// the gateway, tokens are opened by the gateway's own decoder, and the file manager's verbs land
// in a data folder of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_driver.hpp"
#include "base/base64url.hpp"
#include "gateway_test_suite.hpp"
#include "http_client.hpp"
#include "test_desktop.hpp"

namespace velmir::test {
namespace {

using nlohmann::json;

constexpr std::string_view kEmail = "ada@example.org";
constexpr std::string_view kPassword = "pw-7";
const std::string kFinance = "7c0e4a52-3b1d-4f6e-9a8b-1c2d3e4f5a6b";
const std::string kLegal = "8d1f5b63-4c2e-4a7f-8b9c-2d3e4f5a6b7c";
const std::string kProject = "4b2a6c74-5d3f-4b8a-9cad-3e4f5a6b7c8d";

// A reply's latency: the engine's steps, when it reports them, each a name and a count, with the
// agent's own measure of the call; null when the engine reports none.
void expect_latency(const nlohmann::ordered_json& latency) {
    if (latency.is_null()) return;
    ASSERT_TRUE(latency.is_object()) << latency.dump();
    EXPECT_TRUE(latency["round_trip_us"].is_number_unsigned()) << latency.dump();
    for (const auto& step : latency["steps"]) {
        EXPECT_TRUE(step["step"].is_string() && step["us"].is_number_unsigned()) << step.dump();
    }
}

class TextFlow : public GatewayTestSuite {
  protected:
    // The live dashboard session of the account: the bearer the agent holds.
    std::string session_token() {
        const json sessions = gateway().call({{"op", "sessions"}});
        for (const auto& session : sessions["sessions"]) {
            if (session["email"] == kEmail && session["live"] == true) return session["token"];
        }
        return "";
    }

    // One request to the engine from the agent's own process, as the device setup sends it.
    static json engine_call(AgentDriver& driver, std::string_view op, const json& args,
                            bool bearer = false) {
        const auto answer = driver.request(
            {{"op", "engine"}, {"engine_op", op}, {"args", args}, {"bearer", bearer}});
        if (answer.value("ok", false) != true) {
            throw std::runtime_error(std::string(op) + ": " + answer.dump());
        }
        return answer["value"];
    }

    // The account signed in, this device registered under it and approved in Finance.
    std::string set_up_device(AgentDriver& driver) {
        driver.sign_in(kEmail, kPassword);
        const std::string device = engine_call(
            driver, "register_device",
            {{"bearer", session_token()}, {"device_name", "Ada's laptop"}})["device_id"];
        gateway().call({{"op", "approve"}, {"groupId", kFinance}, {"deviceId", device}});
        return device;
    }

    // The Dock shown and the tools panel opened from it as a click does, its page signed in with
    // the approved group chosen.
    static void open_tools_panel(AgentDriver& driver) {
        driver.value("assist_set", {{"dock", "true"}});
        driver.wait_window("dock");
        ASSERT_EQ(driver.run("dock_action", {{"action", "open"}}, "dock")["ok"], true);
        driver.wait_window("tools");
        driver.wait_for("tools", "!document.querySelector('[data-section=\"tools\"]').hidden");
        driver.wait_for("tools",
                        "document.querySelector('#group-button').textContent === 'Finance & Tax'");
    }

    void add_account_and_groups() {
        const json notices = json::array({
            {{"type", "INVITATION_RECEIVED"},
             {"groupName", "Finance"},
             {"projectName", "Acme"},
             {"invitedByName", "Bob"},
             {"createdAt", "2026-12-01T10:00:00Z"}},
            {{"type", "INVITATION_APPROVAL"}, {"inviteeEmail", "eve@example.org"}},
            {{"type", "DEVICE_APPROVAL"}, {"projectName", "Acme"}},
            {{"type", "DEVICE_CERTIFICATE_ISSUED"}, {"deviceName", "Ada's laptop"}},
            {{"type", "ENVELOPES_IN_PROGRESS"}, {"groupName", "Legal"}, {"projectName", ""}},
            {{"type", "ENVELOPES_COMPLETED"}},
            {{"type", "ENVELOPES_MISSING"}, {"groupName", "Legal"}, {"projectName", "Acme"}},
            {{"type", "envelopes_completed"}},
            {{"groupName", "no type"}},
        });
        gateway().call({{"op", "account"},
                        {"email", kEmail},
                        {"password", kPassword},
                        {"name", "Ada"},
                        {"notifications", notices}});
        for (const auto& [id, name] : {std::pair{kFinance, "Finance & Tax"}, {kLegal, "Legal"}}) {
            gateway().call({{"op", "group"},
                            {"groupId", id},
                            {"projectId", kProject},
                            {"name", name},
                            {"projectName", "Acme"}});
        }
    }

    // The agent's options: its data folder is the test's own.
    AgentDriver::Options with_data_home() const {
        AgentDriver::Options options;
        options.environment = {"XDG_DATA_HOME=" + data_.path()};
        return options;
    }

    TempFolder data_;
};

TEST_F(TextFlow, WorkspaceShowsTheApprovedGroupAndTextGoesToATokenAndBack) {
    add_account_and_groups();
    AgentDriver driver(gateway(), with_data_home());

    // Signed out, nothing is asked of the dashboard and no verb is written.
    EXPECT_EQ(driver.run("workspace")["error"]["code"], "not_signed_in");
    const std::string device = set_up_device(driver);

    const auto workspace = driver.value("workspace");
    EXPECT_EQ(workspace["name"], "Ada");
    EXPECT_EQ(workspace["email"], kEmail);
    ASSERT_EQ(workspace["projects"].size(), 1U) << workspace.dump();
    const auto& project = workspace["projects"][0];
    EXPECT_EQ(
        project.dump(),
        nlohmann::ordered_json::parse(
            R"({"id":")" + kProject + R"(","name":"Acme","role":"MEMBER","groups":[{"id":")" +
            kFinance +
            R"(","name":"Finance & Tax","role":"MEMBER","device_status":"APPROVED"},{"id":")" +
            kLegal + R"(","name":"Legal","role":"MEMBER","device_status":"PENDING"}]})")
            .dump());
    EXPECT_EQ(workspace["device"].dump(),
              R"({"id":")" + device + R"(","name":"Ada's laptop","status":"PENDING"})");
    std::vector<std::string> sentences;
    for (const auto& notice : workspace["notices"]) sentences.push_back(notice["text"]);
    EXPECT_EQ(sentences,
              (std::vector<std::string>{
                  "Bob invited you to Finance in Acme. Accept it in the dashboard.",
                  "eve@example.org is waiting to join a group in a project.",
                  "The device \"unnamed\" of a member is waiting for approval in Acme.",
                  "A device certificate was issued for \"Ada's laptop\".",
                  "Keys for Legal in a project are being prepared.",
                  "Keys for a group in a project are ready.",
                  "Preparing keys for Legal in Acme stopped. The project admin can resume it.",
                  "Something in the dashboard needs your attention.",
              }));
    EXPECT_EQ(workspace["notices"][0]["created_at"], "2026-12-01T10:00:00Z");
    EXPECT_TRUE(workspace["notices"][1]["created_at"].is_null());

    // One verb, for the approved group, starting this agent.
    const std::string menus = data_.path() + "/kio/servicemenus";
    const std::string verb = read_file(menus + "/velmir-g01.desktop");
    EXPECT_NE(verb.find("Name=Finance & Tax (Acme)\n"), std::string::npos) << verb;
    EXPECT_NE(verb.find("Exec=" + driver.folder() + "/velmir-agent --file %u --group " + kFinance),
              std::string::npos)
        << verb;
    EXPECT_FALSE(std::filesystem::exists(menus + "/velmir-g02.desktop"));

    // Text to a token the gateway's own decoder opens, and back with the engine's steps.
    const std::string text = "Quarterly figures: Grüße 🙂\n\"quoted\" \\ and all";
    const auto encrypted = driver.value("encrypt_text", {{"text", text}, {"groupId", kFinance}});
    const std::string token = encrypted["token"];
    ASSERT_TRUE(token.starts_with("VEL:")) << token;
    expect_latency(encrypted["latency"]);
    const auto opened = gateway().call({{"op", "open_token"}, {"token", token}});
    EXPECT_EQ(text_of_b64url(opened["plaintext"]), text);
    EXPECT_EQ(opened["groupId"], kFinance);
    EXPECT_EQ(opened["userId"].get<std::string>(), driver.session()["user_id"].get<std::string>());

    const auto decrypted =
        driver.value("decrypt_text", {{"token", "\n  vel:" + token.substr(4) + " \t"}}, "main");
    EXPECT_EQ(decrypted["text"], text);
    EXPECT_EQ(decrypted["group_id"], kFinance);
    EXPECT_EQ(decrypted["user_id"], driver.session()["user_id"]);
    EXPECT_EQ(decrypted["gdek_version"], 1);
    expect_latency(decrypted["latency"]);

    // The largest text the agent takes crosses the page's bridge, the engine and back whole:
    // every byte value of UTF-8 text at every offset of the bridge's encodings.
    std::string largest;
    for (char32_t c = 0x20; largest.size() < 1'048'576 - 4; c = c == 0x10FFFF ? 0x20 : c + 1) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char bytes[4];
        std::size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        largest.append(bytes, n);
    }
    largest.append(1'048'576 - largest.size(), 'z');
    const auto large_token =
        driver.value("encrypt_text", {{"text", largest}, {"groupId", kFinance}})["token"];
    EXPECT_EQ(
        text_of_b64url(gateway().call({{"op", "open_token"}, {"token", large_token}})["plaintext"]),
        largest);
    EXPECT_EQ(driver.value("decrypt_text", {{"token", large_token}})["text"], largest);

    // From the tools window too; bad input is refused before the engine is asked.
    driver.open_window("tools");
    EXPECT_EQ(driver.value("decrypt_text", {{"token", token}}, "tools")["text"], text);
    EXPECT_EQ(
        driver.run("encrypt_text", {{"text", ""}, {"groupId", kFinance}}, "tools")["error"]["code"],
        "bad_input");
    EXPECT_EQ(driver.run("decrypt_text", {{"token", "VEX:1"}})["error"]["code"], "bad_token");

    // After a key rotation the old token still opens and a new one is made with the new key.
    gateway().call({{"op", "rotate"}, {"groupId", kFinance}});
    EXPECT_EQ(driver.value("decrypt_text", {{"token", token}})["text"], text);
    const auto rotated = driver.value("encrypt_text", {{"text", "after"}, {"groupId", kFinance}});
    EXPECT_EQ(gateway().call({{"op", "open_token"}, {"token", rotated["token"]}})["version"], 2);
    EXPECT_EQ(driver.value("decrypt_text", {{"token", rotated["token"]}})["gdek_version"], 2);

    // An unchanged workspace touches no file.
    struct stat before {};
    ASSERT_EQ(::stat((menus + "/velmir-g01.desktop").c_str(), &before), 0);
    driver.value("workspace");
    struct stat after {};
    ASSERT_EQ(::stat((menus + "/velmir-g01.desktop").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(TextFlow, ARefusedBearerSignsTheAgentOut) {
    add_account_and_groups();
    AgentDriver driver(gateway(), with_data_home());
    set_up_device(driver);
    gateway().call({{"op", "approve"},
                    {"groupId", kLegal},
                    {"deviceId", engine_call(driver, "get_status", json::object())["device_id"]}});
    ASSERT_TRUE(
        driver.value("encrypt_text", {{"text", "a"}, {"groupId", kFinance}})["token"].is_string());

    driver.value("workspace");
    const std::string verb = data_.path() + "/kio/servicemenus/velmir-g01.desktop";
    struct stat before {};
    ASSERT_EQ(::stat(verb.c_str(), &before), 0);

    // The dashboard ends the session: the engine's next key request is refused, and so is the
    // agent's session.
    agent::HttpClient http;
    const std::string bearer = session_token();
    const std::string sign_out = gateway().dashboard_url() + "/auth/sign-out";
    const auto ended =
        http.send({.method = agent::HttpMethod::Post, .url = sign_out, .bearer = bearer});
    ASSERT_TRUE(ended);
    const auto refused = driver.run("encrypt_text", {{"text", "b"}, {"groupId", kLegal}});
    EXPECT_EQ(refused["error"]["code"], "login_required") << refused.dump();
    EXPECT_EQ(driver.session()["signed_in"], false);
    EXPECT_EQ(driver.run("decrypt_text", {{"token", "VEL:1"}})["error"]["code"], "not_signed_in");

    // The same through the workspace: the dashboard's 401 drops the new session.
    driver.sign_in(kEmail, kPassword);
    ASSERT_TRUE(
        http.send({.method = agent::HttpMethod::Post, .url = sign_out, .bearer = session_token()}));
    EXPECT_EQ(driver.run("workspace")["error"]["code"], "login_required");
    EXPECT_EQ(driver.session()["signed_in"], false);
    // That failed load left the verbs of the last good one.
    struct stat after {};
    ASSERT_EQ(::stat(verb.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(TextFlow, WithoutTheEngineTheWorkspaceLoadsWithoutTheDevice) {
    add_account_and_groups();
    AgentDriver::Options options = with_data_home();
    options.engine = false;
    AgentDriver driver(gateway(), options);
    driver.sign_in(kEmail, kPassword);
    const auto workspace = driver.value("workspace");
    EXPECT_TRUE(workspace["device"].is_null()) << workspace.dump();
    ASSERT_EQ(workspace["projects"][0]["groups"].size(), 2U) << workspace.dump();
    for (const auto& group : workspace["projects"][0]["groups"]) {
        EXPECT_TRUE(group["device_status"].is_null()) << group.dump();
    }
    // A standing nobody knows does not hide the group from the file manager.
    const std::string menus = data_.path() + "/kio/servicemenus";
    EXPECT_TRUE(std::filesystem::exists(menus + "/velmir-g02.desktop"));
    EXPECT_EQ(driver.run("encrypt_text", {{"text", "a"}, {"groupId", kFinance}})["error"]["code"],
              "engine_unavailable");
    EXPECT_EQ(driver.session()["signed_in"], true);
}

// The byte count under the text to protect, on a desktop started in the C locale: that locale
// gives the page a number format that groups no digits, and the count is written grouped all the
// same.
TEST_F(TextFlow, TheTextCounterGroupsItsDigitsOnADesktopInTheCLocale) {
    AgentDriver::Options options = with_data_home();
    options.engine = false;
    options.environment.insert(options.environment.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    AgentDriver driver(gateway(), options);
    EXPECT_EQ(driver.script("main", R"(
        const input = document.querySelector('#plain-input');
        input.value = 'x'.repeat(1048579);
        input.dispatchEvent(new Event('input'));
        return document.querySelector('#plain-counter').textContent;)"),
              "1,048,579 bytes of 1 MiB");
}

// The main window as a person sees it: the group picker and a real token on the Encrypt tab, the
// text back on the Decrypt tab, the notices on Settings. The pictures stay beside the test.
TEST_F(TextFlow, TheMainWindowShowsGroupsTokensAndNotices) {
    add_account_and_groups();
    AgentDriver driver(gateway(), with_data_home());
    set_up_device(driver);
    // The page's own sign-in form and session commands.
    const auto session = driver.run("session_info");
    ASSERT_EQ(session.value("ok", false), true) << session.dump();
    driver.script("main", R"(
        document.querySelector('#email').value = 'ada@example.org';
        document.querySelector('#password').value = 'pw-7';
        document.querySelector('#signin-form').requestSubmit();)");
    driver.wait_for("main", "document.querySelector('[data-view=\"main\"]')?.hidden === false");
    driver.wait_for("main", "!document.querySelector('#picker').hidden");
    // The picker shows before the device's approvals may have come in; a click then finds no
    // approved group to encrypt for.
    driver.wait_for("main",
                    "document.querySelector('#picker-hint').textContent.includes('1 of 2 groups')");
    const std::string folder = std::string(VELMIR_BINARY_DIR) + "/agent/src/text/";

    driver.script("main", R"(
        const input = document.querySelector('#plain-input');
        input.value = 'Quarterly figures: 4.2 million, up 7%';
        input.dispatchEvent(new Event('input'));
        document.querySelector('#encrypt-button').click();)");
    driver.wait_for("main", "!document.querySelector('#encrypt-result').hidden");
    const std::string token =
        driver.script("main", "return document.querySelector('#token-output').value;");
    EXPECT_TRUE(token.starts_with("VEL:")) << token;
    driver.capture("main", folder + "main-encrypt.png");

    driver.script("main", R"(
        document.querySelector('#tab-decrypt').click();
        document.querySelector('#token-input').value = )" +
                              nlohmann::json(token).dump() + R"(;
        document.querySelector('#decrypt-button').click();)");
    driver.wait_for("main", "!document.querySelector('#decrypt-result').hidden");
    EXPECT_EQ(driver.script("main", "return document.querySelector('#plain-output').value;"),
              "Quarterly figures: 4.2 million, up 7%");
    driver.capture("main", folder + "main-decrypt.png");

    driver.script("main", "document.querySelector('#tab-settings').click();");
    driver.wait_for("main", "!document.querySelector('#card-notices').hidden");
    EXPECT_EQ(driver.script("main", "return document.querySelectorAll('#notices li').length;"), 8);
    driver.capture("main", folder + "main-settings.png");
    driver.script("main", "document.querySelector('#card-notices').scrollIntoView();");
    driver.capture("main", folder + "main-notices.png");
}

// The tools panel beside the Dock: its page asks for the height of what it shows, and the panel
// ends exactly that high (within 200..520) with nothing cut, before and after a token is made and
// opened. Pictures go to $VELMIR_SHOTS_DIR (default <build>/shots/tools-height).
TEST_F(TextFlow, TheToolsPanelTakesTheHeightOfWhatItShows) {
    add_account_and_groups();
    AgentDriver::Options options = with_data_home();
    options.environment.push_back("XDG_CONFIG_HOME=" + data_.path() + "/config");
    AgentDriver driver(gateway(), options);
    set_up_device(driver);
    const char* chosen = std::getenv("VELMIR_SHOTS_DIR");
    const std::string folder =
        chosen != nullptr ? chosen : std::string(VELMIR_BINARY_DIR) + "/shots/tools-height";
    std::filesystem::create_directories(folder);

    ASSERT_NO_FATAL_FAILURE(open_tools_panel(driver));

    // The height the page asks for (its head, its content and 2 px, within the panel's limits),
    // and whether its content is cut at the bottom of the panel.
    const auto tools_height = [&] {
        for (const auto& window : driver.windows())
            if (window["label"] == "tools") return window["height"].get<int>();
        return -1;
    };
    const auto fits = [&] {
        const json page = driver.script("tools", R"(
            const head = document.querySelector('#head').getBoundingClientRect().height;
            const inner = document.querySelector('#inner').scrollHeight;
            const body = document.querySelector('#body');
            const asked = Math.min(520, Math.max(200, Math.ceil(head + inner + 2)));
            return {asked, cut: body.scrollHeight > body.clientHeight + 1 && asked < 520};)");
        return page["asked"] == tools_height() && page["cut"] == false;
    };
    // The panel as the screen shows it, once its page holds still. (The window's own pixels can
    // lag behind the screen's right after it grew.)
    const auto shot = [&](const std::string& name) {
        driver.capture("tools", folder + "/" + name);
        for (const auto& window : driver.windows()) {
            if (window["label"] != "tools") continue;
            const ToolRun run = run_tool(
                {"/usr/bin/python3",
                 std::string(VELMIR_SOURCE_DIR) + "/tests/desktop/screen_shot.py",
                 folder + "/" + name, std::to_string(window["x"].get<int>()),
                 std::to_string(window["y"].get<int>()), std::to_string(window["width"].get<int>()),
                 std::to_string(window["height"].get<int>())});
            EXPECT_EQ(run.status, 0) << name;
        }
    };
    ASSERT_TRUE(eventually(fits, std::chrono::seconds(10))) << tools_height();
    const int empty_height = tools_height();
    shot("tools-encrypt-empty.png");

    const std::string text = "Board minutes: the merger closes on 3 March";
    driver.script("tools", "const input = document.querySelector('#plain-input'); input.value = " +
                               json(text).dump() +
                               "; input.dispatchEvent(new Event('input'));"
                               "document.querySelector('#encrypt-button').click();");
    driver.wait_for("tools", "!document.querySelector('#encrypt-result').hidden");
    const std::string token =
        driver.script("tools", "return document.querySelector('#token-output').value;");
    EXPECT_TRUE(token.starts_with("VEL:")) << token;
    ASSERT_TRUE(eventually(fits, std::chrono::seconds(10))) << tools_height();
    EXPECT_GT(tools_height(), empty_height);
    shot("tools-encrypt-token.png");

    driver.script("tools",
                  "document.querySelector('#tab-decrypt').click();"
                  "document.querySelector('#token-input').value = " +
                      json(token).dump() + "; document.querySelector('#decrypt-button').click();");
    driver.wait_for("tools", "!document.querySelector('#decrypt-result').hidden");
    EXPECT_EQ(driver.script("tools", "return document.querySelector('#plain-output').value;"),
              text);
    ASSERT_TRUE(eventually(fits, std::chrono::seconds(10))) << tools_height();
    shot("tools-decrypt.png");

    // Emptied again: the panel shrinks back to the height it had.
    driver.script("tools",
                  "document.querySelector('#decrypt-clear').click();"
                  "document.querySelector('#tab-encrypt').click();"
                  "document.querySelector('#encrypt-clear').click();");
    EXPECT_TRUE(eventually([&] { return fits() && tools_height() == empty_height; },
                           std::chrono::seconds(10)))
        << tools_height() << " instead of " << empty_height;
}

// The tools panel holds text and files to the agent's own limits itself, as the main window
// does, though it may not ask app_info for them: a text or a file a byte over a limit is refused
// in the panel, with nothing sent; at exactly the limit it goes on.
TEST_F(TextFlow, TheToolsPanelRefusesTextAndFilesOverTheLimitsItself) {
    add_account_and_groups();
    AgentDriver::Options options = with_data_home();
    options.environment.push_back("XDG_CONFIG_HOME=" + data_.path() + "/config");
    AgentDriver driver(gateway(), options);
    set_up_device(driver);
    const json limits = driver.value("app_info")["limits"];
    const std::uint64_t text_bytes = limits["text_bytes"];
    const std::uint64_t file_bytes = limits["file_bytes"];
    const std::string too_much_text = "That is more than 1 MiB of text.";
    const std::string too_large_file =
        ". That is more than 2 GiB, the most Velmir protects in one file.";

    ASSERT_NO_FATAL_FAILURE(open_tools_panel(driver));
    EXPECT_EQ(driver.run("app_info", json::object(), "tools")["ok"], false);

    // Text: one two-byte letter and the rest single bytes, one byte over; then exactly the limit.
    const auto encrypt = [&](const std::string& value) {
        driver.script("tools",
                      "const input = document.querySelector('#plain-input');"
                      "input.value = " +
                          value +
                          ";"
                          "input.dispatchEvent(new Event('input'));"
                          "document.querySelector('#encrypt-button').click();");
    };
    encrypt("'\u00e9' + 'a'.repeat(" + std::to_string(text_bytes - 1) + ")");
    driver.wait_for("tools", "!document.querySelector('#error-line').hidden");
    EXPECT_EQ(driver.script("tools", "return document.querySelector('#error-line').textContent;"),
              too_much_text);
    EXPECT_EQ(driver.script("tools", "return document.querySelector('#encrypt-result').hidden;"),
              true);
    encrypt("'a'.repeat(" + std::to_string(text_bytes) + ")");
    driver.wait_for("tools", "!document.querySelector('#encrypt-result').hidden");
    EXPECT_TRUE(driver.script("tools", "return document.querySelector('#token-output').value;")
                    .get<std::string>()
                    .starts_with("VEL:"));

    // Files, sparse: a byte over the limit cannot be started; exactly the limit can.
    const auto dropped = [&](const std::string& name, std::uint64_t size) {
        const std::string path = data_.path() + "/" + name;
        std::ofstream(path, std::ios::binary).put('x');
        std::filesystem::resize_file(path, size);
        driver.drop_files("tools", {path});
        driver.wait_for("tools",
                        "document.querySelector('#file-slot .file-name')?.textContent === " +
                            json(name).dump());
        return driver.script("tools", R"(
            return {line: document.querySelector('#file-slot .file-line').textContent,
                    startable: !document.querySelector('#file-slot .start').disabled};)");
    };
    const json over = dropped("over.bin", file_bytes + 1);
    EXPECT_TRUE(over["line"].get<std::string>().ends_with(too_large_file)) << over.dump();
    EXPECT_EQ(over["startable"], false) << over.dump();
    driver.script("tools", "document.querySelector('#file-slot').scrollIntoView(); return true;");
    driver.capture("tools",
                   std::string(VELMIR_BINARY_DIR) + "/agent/src/text/tools-file-over-limit.png");
    const json at = dropped("at.bin", file_bytes);
    EXPECT_FALSE(at["line"].get<std::string>().ends_with(too_large_file)) << at.dump();
    EXPECT_EQ(at["startable"], true) << at.dump();
}

TEST_F(TextFlow, TwentyOneGroupsGiveTwentyVerbs) {
    add_account_and_groups();
    AgentDriver driver(gateway(), with_data_home());
    const std::string device = set_up_device(driver);
    for (int n = 0; n < 20; ++n) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", n);
        gateway().call({{"op", "group"},
                        {"groupId", id},
                        {"projectId", kProject},
                        {"name", "G" + std::to_string(n)},
                        {"projectName", "Acme"}});
        gateway().call({{"op", "approve"}, {"groupId", id}, {"deviceId", device}});
    }
    driver.value("workspace");
    const std::string menus = data_.path() + "/kio/servicemenus";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(menus)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 20U);
    EXPECT_EQ(names.front(), "velmir-g01.desktop");
    EXPECT_EQ(names.back(), "velmir-g20.desktop");
    // The first 20 in the gateway's order: Finance, then G0 .. G18 (Legal is pending).
    EXPECT_NE(read_file(menus + "/velmir-g01.desktop").find("--group " + kFinance),
              std::string::npos);
    EXPECT_NE(read_file(menus + "/velmir-g20.desktop").find("Name=G18 (Acme)"), std::string::npos);

    // Signing out takes every verb away.
    const auto signed_out = driver.run("logout");
    ASSERT_EQ(signed_out.value("ok", false), true) << signed_out.dump();
    EXPECT_TRUE(std::filesystem::is_empty(menus));
}

}  // namespace
}  // namespace velmir::test
