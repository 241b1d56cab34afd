// The account's and the device's commands as the pages call them, through the dispatcher, against
// the test dashboard over real TLS, the test browser on the loopback callback, and an engine double
// that records what it was asked: sign-in and sign-out, the browser sign-in's attempts, the links,
// and setting up and resetting the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/private_link_page.hpp"
#include "child_program.hpp"
#include "command_calls.hpp"
#include "gateway_test_suite.hpp"
#include "http_client.hpp"
#include "scripted_engine.hpp"
#include "stopped_clock.hpp"
#include "temp_folder.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kEmail = "ada@example.org";
constexpr std::string_view kPassword = "pw-ada-7";
constexpr std::string_view kUser = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

json failed(engine_client::CommandErrorCode code) {
    return {{"ok", false},
            {"error", engine_client::command_error_json(engine_client::command_error(code))}};
}

json ok(json value) {
    return {{"ok", true}, {"value", std::move(value)}};
}

// XDG_DATA_HOME, where the file managers' entries go, set for one scope and put back after.
class DataHome {
  public:
    explicit DataHome(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;
    ~DataHome() {
        if (saved_) {
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

  private:
    std::optional<std::string> saved_;
};

const json kSignedOut = json::parse(
    R"({"signed_in":false,"email":null,"user_id":null,"seconds_left":0,"method":null,
        "reauth_seconds_left":0})");

AgentSettings dashboard_settings(const std::string& url) {
    AgentSettings settings;
    settings.dashboard_url = url;
    settings.sign_in_path = "/auth/sign-in/email";
    settings.social_providers = {"github"};
    settings.social_start_path = "/auth/desktop/start";
    settings.social_verify_path = "/auth/one-time-token/verify";
    settings.sign_out_path = "/auth/sign-out";
    settings.workspace_path = "/workspace";
    settings.verify_password_path = "/auth/verify-password";
    settings.terms_url = "https://velmir.example/terms";
    settings.privacy_url = "https://velmir.example/privacy";
    return settings;
}

class AccountCommands : public test::GatewayTestSuite {
  protected:
    static void SetUpTestSuite() {
        GatewayTestSuite::SetUpTestSuite();
        test::TestGateway::trust_through_environment();
    }

    void SetUp() override {
        GatewayTestSuite::SetUp();
        gateway().call({{"op", "account"},
                        {"email", kEmail},
                        {"password", kPassword},
                        {"userId", kUser},
                        {"providers", {"github"}}});
        engine_.emplace(folder_.join("engine.sock"));
        app_.emplace(make_state(true));
    }

    // Bad settings: none read at all, or (`url`) a dashboard address the agent refuses.
    std::shared_ptr<AppState> make_state(bool good_settings, std::string url = "") {
        StartupFacts facts;
        if (good_settings) {
            facts.settings = dashboard_settings(url.empty() ? gateway().dashboard_url() : url);
        }
        facts.clock = &clock_;
        auto state = build_app_state(facts);
        state->engine_client.socket_path = folder_.join("engine.sock");
        state->engine_client.owner_uid = ::geteuid();
        state->run_folder = folder_.path();
        state->open_browser =
            [this](std::string_view address) -> Result<void, engine_client::CommandError> {
            opened_.emplace_back(address);
            if (!browser_works_)
                return engine_client::command_error(ipc_proto::ErrorCode::internal);
            return {};
        };
        state->confirm_reset = [this](const shell_fw::AppHandle&) {
            ++questions_;
            return answer_yes_;
        };
        return state;
    }

    json call(const std::string& command, json args = json::object()) {
        return app_->call(command, "main", std::move(args)).second;
    }
    std::future<json> start(const std::string& command, json args = json::object()) {
        return std::async(std::launch::async,
                          [this, command, args] { return call(command, args); });
    }

    // Later requests only count from here.
    void mark_requests() { seen_ = gateway().requests().size(); }
    // The dashboard's requests since the mark.
    std::vector<test::RecordedRequest> dashboard_requests() {
        std::vector<test::RecordedRequest> out;
        auto all = gateway().requests();
        for (std::size_t i = seen_; i < all.size(); ++i) {
            if (all[i].listener == "dashboard") out.push_back(std::move(all[i]));
        }
        return out;
    }

    // The dashboard's sessions: token -> still live.
    std::map<std::string, bool> sessions() {
        std::map<std::string, bool> out;
        const json all = gateway().call({{"op", "sessions"}});
        for (const auto& s : all["sessions"]) {
            out[s["token"].get<std::string>()] = s["live"].get<bool>();
        }
        return out;
    }

    std::string bearer_of(const test::RecordedRequest& request) {
        const std::string name = "\r\nauthorization: bearer ";
        std::string head = request.head;
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto at = head.find(name);
        if (at == std::string::npos) return "";
        const auto start = at + name.size();
        return request.head.substr(start, request.head.find("\r\n", start) - start);
    }

    json login() { return call("login", {{"email", kEmail}, {"password", kPassword}}); }

    // The attempt's link once it is stored.
    std::string wait_link() {
        for (int i = 0; i < 600; ++i) {
            const json link = call("social_link");
            if (link["value"].is_string()) return link["value"];
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no sign-in link";
        return "";
    }

    // The test browser's page lines for the link.
    std::vector<std::string> browser(const std::string& link, std::vector<std::string> mode = {}) {
        mode.insert(mode.begin(), test::test_peer_dir() + "/browser.mjs");
        mode.push_back(link);
        const auto run = test::run_child(test::node_program(), {}, {.arguments = mode});
        return test::output_lines(run);
    }

    test::StoppedClock clock_;
    test::TempFolder folder_;
    std::optional<test::ScriptedEngine> engine_;
    std::optional<test::CommandApp> app_;
    std::vector<std::string> opened_;
    bool browser_works_ = true;
    int questions_ = 0;
    std::size_t seen_ = 0;
    bool answer_yes_ = true;
};

TEST_F(AccountCommands, EmailSignInThenLogoutSignsOutWithTheOldToken) {
    EXPECT_EQ(call("session_info"), ok(kSignedOut));
    EXPECT_EQ(call("login", {{"email", kEmail}, {"password", "wrong"}}),
              failed(engine_client::AgentErrorCode::invalid_credentials));
    EXPECT_EQ(login(), ok({{"signed_in", true},
                           {"email", kEmail},
                           {"user_id", kUser},
                           {"seconds_left", 86'400},
                           {"method", "password"},
                           {"reauth_seconds_left", 0}}));
    // The reply's members in their declared order, as the page reads them.
    EXPECT_EQ(app_->call_text("session_info", "tools"),
              R"({"ok":true,"value":{"signed_in":true,"email":"ada@example.org","user_id":")" +
                  std::string(kUser) +
                  R"(","seconds_left":86400,"method":"password","reauth_seconds_left":0}})");
    const auto first = sessions();
    ASSERT_EQ(first.size(), 1U);
    const std::string old_token = first.begin()->first;

    // A second email sign-in replaces the session without a word to the dashboard.
    EXPECT_EQ(login()["value"]["signed_in"], true);
    auto both = sessions();
    EXPECT_EQ(both.size(), 2U);
    EXPECT_TRUE(both[old_token]);
    std::string current;
    for (const auto& [token, live] : both) {
        if (token != old_token) current = token;
    }

    mark_requests();
    EXPECT_EQ(call("logout"), ok(kSignedOut));
    EXPECT_FALSE(sessions()[current]);
    const auto requests = dashboard_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, "/api/v1/auth/sign-out");
    EXPECT_EQ(bearer_of(requests[0]), current);
    EXPECT_EQ(call("session_info"), ok(kSignedOut));
    // Signed out already: nothing to send.
    EXPECT_EQ(call("logout"), ok(kSignedOut));
    EXPECT_EQ(dashboard_requests().size(), 1U);
}

TEST_F(AccountCommands, BadInputIsToldFirstAndNothingIsSent) {
    app_.emplace(make_state(false));
    const std::string long_email(321, 'e');
    const std::string long_password(1'025, 'p');
    struct Case {
        std::string email;
        std::string password;
        engine_client::CommandErrorCode code;
    };
    const std::vector<Case> cases = {
        {"", "pw", engine_client::AgentErrorCode::bad_input},
        {long_email, "pw", engine_client::AgentErrorCode::bad_input},
        {"a@b", "", engine_client::AgentErrorCode::bad_input},
        {"a@b", long_password, engine_client::AgentErrorCode::bad_input},
        {std::string(320, 'e'), std::string(1'024, 'p'),
         engine_client::AgentErrorCode::bad_settings},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("login", {{"email", c.email}, {"password", c.password}}), failed(c.code))
            << c.email.size() << "/" << c.password.size();
    }
    EXPECT_EQ(call("reset_identity", {{"confirmation", "RESET"}, {"password", "pw"}}),
              failed(engine_client::AgentErrorCode::bad_settings));
    EXPECT_EQ(call("logout"), ok(kSignedOut));
    // Settings read, but a dashboard address the agent will not use: the provider is enabled,
    // and still no listener and no link.
    app_.emplace(make_state(true, "https://user@127.0.0.1/api/v1"));
    EXPECT_EQ(call("social_login", {{"provider", "github"}}),
              failed(engine_client::AgentErrorCode::bad_settings));
    EXPECT_EQ(call("social_link"), ok(nullptr));
    // A session the agent holds cannot be signed out at such an address: it is only dropped.
    static_cast<void>(app_->state().account.session.sign_in(
        account::DashboardSignIn{account::SessionToken("t-1"), std::string(kUser),
                                 std::string(kEmail)},
        account::SignInMethod::Password));
    EXPECT_EQ(call("logout"), ok(kSignedOut));
    EXPECT_TRUE(gateway().requests().empty());
}

TEST_F(AccountCommands, AFailedSignInKeepsTheSessionThereWas) {
    ASSERT_EQ(login()["ok"], true);
    const json before = call("session_info");
    const std::string route = "/auth/sign-in/email";
    const json user = {{"user", {{"id", kUser}}}};
    const json location = {
        {"headers", json::array({json::array({"Location", gateway().dashboard_url() + "/x"})})}};
    const std::vector<json> answers = {
        // A token the engine would refuse in every later request.
        {{"for", route},
         {"status", 200},
         {"body", user},
         {"headers", json::array({json::array({"set-auth-token", "ab\"cd"})})}},
        {{"for", route}, {"status", 307}, {"headers", location["headers"]}},
        {{"for", route}, {"status", 308}, {"headers", location["headers"]}},
        {{"for", route}, {"status", 500}},
    };
    for (const json& answer : answers) {
        mark_requests();
        gateway().script_dashboard(json::array({answer}));
        EXPECT_EQ(login(), failed(engine_client::AgentErrorCode::gateway_unreachable)) << answer;
        // A redirect is not followed: the password went out once.
        EXPECT_EQ(dashboard_requests().size(), 1U) << answer;
        EXPECT_EQ(call("session_info"), before) << answer;
    }
}

TEST_F(AccountCommands, OpenLinkOpensOnlyAConfiguredSafeLink) {
    EXPECT_EQ(call("open_link", {{"link", "terms"}}), ok(nullptr));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://velmir.example/terms"});
    for (const char* name : {"sign_up", "Terms", "privacy ", "forgot_password", ""}) {
        EXPECT_EQ(call("open_link", {{"link", name}}),
                  failed(engine_client::AgentErrorCode::not_configured))
            << name;
    }
    browser_works_ = false;
    EXPECT_EQ(call("open_link", {{"link", "privacy"}}), failed(ipc_proto::ErrorCode::internal));
    app_->state().app_links.terms = "https://velmir.example/terms?x";
    EXPECT_EQ(call("open_link", {{"link", "terms"}}),
              failed(engine_client::AgentErrorCode::bad_settings));
    EXPECT_EQ(opened_.size(), 2U);
}

TEST_F(AccountCommands, TheBrowserSignInReplacesAndSignsOutTheEarlierSession) {
    ASSERT_EQ(login()["ok"], true);
    const std::string old_token = sessions().begin()->first;
    EXPECT_EQ(call("social_open"), ok(false));

    auto attempt = start("social_login", {{"provider", "github"}});
    const std::string link = wait_link();
    // The browser is handed a page of the person's own that forwards to the link, never the link.
    EXPECT_EQ(call("social_open"), ok(true));
    ASSERT_EQ(opened_.size(), 1U);
    const std::string page = opened_[0];
    EXPECT_EQ(page.find(link.substr(link.find('?'))), std::string::npos);
    std::ifstream in(page, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              std::string(app::private_link_page_text(link)));
    EXPECT_EQ(browser(link, {"--wrong-browser"}),
              std::vector<std::string>{"200 Finish the sign-in in the browser it started in"});
    EXPECT_EQ(attempt.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(browser(page), std::vector<std::string>{"200 You are signed in to Velmir"});

    const json answer = attempt.get();
    EXPECT_EQ(answer, ok({{"signed_in", true},
                          {"email", kEmail},
                          {"user_id", kUser},
                          {"seconds_left", 86'400},
                          {"method", "github"},
                          {"reauth_seconds_left", 300}}));
    const auto now = sessions();
    EXPECT_EQ(now.size(), 2U);
    EXPECT_FALSE(now.at(old_token));
    // The attempt is over: no link is left to open or copy, nor a page that holds it.
    EXPECT_EQ(call("social_link"), ok(nullptr));
    EXPECT_EQ(call("social_open"), ok(false));
    EXPECT_FALSE(std::filesystem::exists(page));
}

TEST_F(AccountCommands, CancelOrANewerAttemptEndsTheOneWaiting) {
    auto first = start("social_login", {{"provider", "github"}});
    const std::string first_link = wait_link();
    auto second = start("social_login", {{"provider", "github"}});
    EXPECT_EQ(first.get(), failed(engine_client::AgentErrorCode::cancelled));
    std::string second_link = wait_link();
    for (int i = 0; i < 600 && second_link == first_link; ++i) {
        std::this_thread::sleep_for(10ms);
        second_link = wait_link();
    }
    EXPECT_NE(second_link, first_link);
    // The first attempt's end left the second's link in place.
    EXPECT_EQ(call("social_link"), ok(second_link));
    EXPECT_EQ(call("social_cancel"), ok(nullptr));
    EXPECT_EQ(second.get(), failed(engine_client::AgentErrorCode::cancelled));
    EXPECT_EQ(call("social_link"), ok(nullptr));
    EXPECT_EQ(call("session_info"), ok(kSignedOut));
    // Cancelling with nothing waiting is no error.
    EXPECT_EQ(call("social_cancel"), ok(nullptr));
}

TEST_F(AccountCommands, The65thConnectionEndsTheAttemptWithSocialFailed) {
    auto attempt = start("social_login", {{"provider", "github"}});
    const auto lines = browser(wait_link(), {"--connections", "65"});
    ASSERT_EQ(lines.size(), 65U);
    EXPECT_TRUE(lines[64].starts_with("closed after ")) << lines[64];
    EXPECT_EQ(attempt.get(), failed(engine_client::AgentErrorCode::social_failed));
}

TEST_F(AccountCommands, OnlyAnEnabledProviderByItsExactNameStartsAnAttempt) {
    for (const char* provider : {"GitHub", "google", "facebook", ""}) {
        EXPECT_EQ(call("social_login", {{"provider", provider}}),
                  failed(engine_client::AgentErrorCode::not_configured))
            << provider;
    }
    EXPECT_EQ(call("social_link"), ok(nullptr));
    EXPECT_TRUE(gateway().requests().empty());
}

// Engine answers.
test::EngineAction engine_ok(std::string_view result) {
    return test::EngineAction::reply(R"({"v":1,"id":"x","ok":true,"result":)" +
                                     std::string(result) + "}");
}
test::EngineAction engine_error(std::string_view code) {
    return test::EngineAction::reply(R"({"v":1,"id":"x","ok":false,"error":{"code":")" +
                                     std::string(code) + R"(","message":"m"}})");
}

TEST_F(AccountCommands, DeviceSetUpNeedsASessionAndSendsItsToken) {
    EXPECT_EQ(call("create_identity"), failed(engine_client::AgentErrorCode::not_signed_in));
    EXPECT_EQ(call("register_device", {{"name", "Laptop"}}),
              failed(engine_client::AgentErrorCode::not_signed_in));
    EXPECT_TRUE(engine_->requests().empty());

    ASSERT_EQ(login()["ok"], true);
    const std::string token = sessions().begin()->first;
    engine_->script(
        {engine_ok(R"({"state":"unregistered","device_id":"dvc_1","b":{"z":1,"a":2}})")});
    EXPECT_EQ(
        app_->call_text("create_identity", "main"),
        R"({"ok":true,"value":{"b":{"a":2,"z":1},"device_id":"dvc_1","state":"unregistered"}})");
    ASSERT_EQ(engine_->requests().size(), 1U);
    EXPECT_NE(engine_->requests()[0].find(R"("op":"create_identity","args":{})"),
              std::string::npos);

    // Names as the person typed them: trimmed, none when only blanks, refused before anything.
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += emoji;
    struct Case {
        json name;
        std::string sent;  // the args the engine got; empty: refused with bad_input
    };
    const std::vector<Case> cases = {
        {"  Laptop  ", R"({"bearer":")" + token + R"(","device_name":"Laptop"})"},
        {"   ", R"({"bearer":")" + token + R"("})"},
        {nullptr, R"({"bearer":")" + token + R"("})"},
        {fifty, R"({"bearer":")" + token + R"(","device_name":")" + fifty + R"("})"},
        {fifty + emoji, ""},
        {std::string(101, 'n'), ""},
        {"Ada\"s", ""},
        {"back\\slash", ""},
    };
    for (const Case& c : cases) {
        const std::size_t before = engine_->requests().size();
        const json answer = call("register_device", {{"name", c.name}});
        if (c.sent.empty()) {
            EXPECT_EQ(answer, failed(engine_client::AgentErrorCode::bad_input)) << c.name;
            EXPECT_EQ(engine_->requests().size(), before) << c.name;
            continue;
        }
        EXPECT_EQ(answer, ok(nullptr)) << c.name;
        ASSERT_EQ(engine_->requests().size(), before + 1) << c.name;
        EXPECT_NE(engine_->requests().back().find(R"("op":"register_device","args":)" + c.sent),
                  std::string::npos)
            << engine_->requests().back();
    }
    // A name is refused before the session is looked at.
    EXPECT_EQ(call("register_device", {}), ok(nullptr));

    // The engine's "login_required" ends the session that was sent.
    engine_->script({engine_error("login_required")});
    EXPECT_EQ(call("register_device", {{"name", "Laptop"}}),
              failed(ipc_proto::ErrorCode::login_required));
    EXPECT_EQ(call("session_info"), ok(kSignedOut));
    EXPECT_EQ(call("register_device", {{"name", "Ada\"s"}}),
              failed(engine_client::AgentErrorCode::bad_input));
}

TEST_F(AccountCommands, AResetNeedsTheWordAFreshProofAndAYes) {
    ASSERT_EQ(login()["ok"], true);
    const std::string token = sessions().begin()->first;
    const auto reset = [&](std::string confirmation, std::string password) {
        return call("reset_identity", {{"confirmation", confirmation}, {"password", password}});
    };
    struct Case {
        std::string confirmation;
        std::string password;
        engine_client::CommandErrorCode code;
    };
    const std::vector<Case> refused = {
        {"reset", kPassword.data(), engine_client::AgentErrorCode::confirmation_mismatch},
        {"RESET!", kPassword.data(), engine_client::AgentErrorCode::confirmation_mismatch},
        {"RESET", std::string(1'025, 'p'), engine_client::AgentErrorCode::wrong_password},
        {"RESET", "not it", engine_client::AgentErrorCode::wrong_password},
        // A password sign-in always needs the password.
        {"RESET", "", engine_client::AgentErrorCode::reauth_required},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(reset(c.confirmation, c.password), failed(c.code)) << c.confirmation;
    }
    EXPECT_EQ(questions_, 0);

    // No in the box: nothing reaches the engine and nothing changes.
    answer_yes_ = false;
    EXPECT_EQ(reset("  RESET ", std::string(kPassword)),
              failed(engine_client::AgentErrorCode::cancelled));
    EXPECT_EQ(questions_, 1);
    EXPECT_TRUE(engine_->requests().empty());
    EXPECT_EQ(call("session_info")["value"]["signed_in"], true);

    // Engine failures change nothing either; only a wait or a missing service is told as such.
    answer_yes_ = true;
    for (const auto& [engine_code, code] :
         std::vector<std::pair<std::string, engine_client::CommandErrorCode>>{
             {"login_required", engine_client::AgentErrorCode::reset_failed},
             {"denied", engine_client::AgentErrorCode::reset_failed},
             {"timeout", ipc_proto::ErrorCode::timeout},
             {"rate_limited", ipc_proto::ErrorCode::rate_limited}}) {
        engine_->script({engine_error(engine_code)});
        EXPECT_EQ(reset("RESET", std::string(kPassword)), failed(code)) << engine_code;
        EXPECT_EQ(call("session_info")["value"]["signed_in"], true) << engine_code;
    }

    // The file managers' entries of the account are there until the reset.
    std::optional<DataHome> data_home(std::in_place, folder_.join("data"));
    workspace::file_manager_verbs().write(
        {{"Finance (Acme)", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}});
    const std::string menu = folder_.join("data/kio/servicemenus/velmir-g01.desktop");
    const std::string action = folder_.join("data/nemo/actions/velmir-g01.nemo_action");
    EXPECT_TRUE(std::filesystem::exists(menu));

    mark_requests();
    engine_->script({engine_ok(R"({"state":"unregistered","device_id":"dvc_new"})")});
    EXPECT_EQ(reset("RESET", std::string(kPassword)),
              ok({{"device_id", "dvc_new"}, {"state", "unregistered"}}));
    EXPECT_FALSE(std::filesystem::exists(menu));
    EXPECT_FALSE(std::filesystem::exists(action));
    EXPECT_FALSE(std::filesystem::exists(folder_.join("data/nautilus/scripts/Finance (Acme)")));
    data_home.reset();
    EXPECT_NE(engine_->requests().back().find(R"("op":"reset_identity","args":{"confirm":true})"),
              std::string::npos);
    EXPECT_EQ(call("session_info"), ok(kSignedOut));
    EXPECT_FALSE(sessions().at(token));
    const auto requests = dashboard_requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path, "/api/v1/auth/verify-password");
    EXPECT_EQ(requests[1].path, "/api/v1/auth/sign-out");
    EXPECT_EQ(bearer_of(requests[1]), token);
    EXPECT_EQ(reset("RESET", std::string(kPassword)),
              failed(engine_client::AgentErrorCode::not_signed_in));
}

TEST_F(AccountCommands, AFreshBrowserSignInResetsWithoutAPasswordForUnderFiveMinutes) {
    engine_->script({engine_ok("null"), engine_ok("null")});
    for (const auto& [age, code] : std::vector<
             std::pair<std::chrono::nanoseconds, std::optional<engine_client::CommandErrorCode>>>{
             {299'900ms, std::nullopt}, {300s, engine_client::AgentErrorCode::reauth_required}}) {
        static_cast<void>(app_->state().account.session.sign_in(
            account::DashboardSignIn{account::SessionToken("gh-token"), std::string(kUser),
                                     std::string(kEmail)},
            account::SignInMethod::Github));
        clock_.advance(age);
        // The page already shows no time left for it at 299.9 s; the whole seconds still pass.
        if (!code) {
            EXPECT_EQ(call("session_info")["value"]["reauth_seconds_left"], 0);
        }
        const json answer = call("reset_identity", {{"confirmation", "RESET"}, {"password", ""}});
        EXPECT_EQ(answer, code ? failed(*code) : ok(nullptr)) << age.count();
    }
}

// One page's slow loads hold up no other window. Forty workspace loads from the tools panel,
// while the dashboard holds its answer until the test lets it go, share one engine call and one
// request; the main window's commands are answered meanwhile, a sign-out included; and the load
// that comes back after that sign-out brings back neither the session nor the account's entries
// in the file managers.
TEST_F(AccountCommands, SlowWorkspaceLoadsShareOneRequestAndHoldUpNoOtherCommand) {
    constexpr int kLoads = 40;
    const DataHome data_home(folder_.join("data"));
    const std::string menu = folder_.join("data/kio/servicemenus/velmir-g01.desktop");
    workspace::file_manager_verbs().remove();
    ASSERT_EQ(login()["ok"], true);
    const json workspace = {
        {"projects",
         {{{"id", "p-1"},
           {"name", "Acme"},
           {"groups", {{{"id", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}, {"name", "Finance"}}}}}}}};
    gateway().script_dashboard(
        {{{"for", "/workspace"}, {"status", 200}, {"body", workspace}, {"hold", true}}});
    // The held answer comes only when the test lets it go, however loaded the machine: the
    // client's own time limit is not what this test is about.
    app_->state().gateway->http = std::make_shared<HttpClient>(std::chrono::minutes(10));
    mark_requests();
    const auto session = app_->state().account.session.check_live();
    ASSERT_TRUE(session);
    std::vector<std::shared_ptr<test::CapturedReply>> loads;
    for (int i = 0; i < kLoads; ++i) {
        loads.push_back(std::make_shared<test::CapturedReply>());
        ASSERT_TRUE(dispatch_command(app_->handle(), {"workspace", json::object(), "tools"},
                                     shell_fw::Responder(loads.back())));
    }
    // Every load has joined the one in flight before anything is answered.
    const auto& in_flight = app_->state().account.workspace_loads;
    for (int i = 0; i < 3000 && in_flight.callers(session->id()) < kLoads; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(in_flight.callers(session->id()), static_cast<std::size_t>(kLoads));

    // The main window meanwhile: each answer comes while the loads still wait (an answer held up
    // behind them would come only once the test lets the dashboard answer, below).
    EXPECT_EQ(call("session_info")["value"]["signed_in"], true);
    EXPECT_EQ(call("app_info")["ok"], true);
    EXPECT_EQ(call("social_link"), ok(nullptr));
    EXPECT_EQ(call("logout"), ok(kSignedOut));
    for (const auto& load : loads) EXPECT_FALSE(load->answered_yet());

    EXPECT_EQ(gateway().call({{"op", "release"}})["released"], 1);
    std::set<std::string> answers;
    for (const auto& load : loads) answers.insert(load->wait().dump());
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(json::parse(*answers.begin())["value"]["projects"][0]["name"], "Acme");
    const auto requests = dashboard_requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path, "/api/v1/workspace");
    EXPECT_EQ(requests[1].path, "/api/v1/auth/sign-out");
    EXPECT_EQ(engine_->requests().size(), 1U);
    EXPECT_EQ(call("session_info"), ok(kSignedOut));
    EXPECT_FALSE(std::filesystem::exists(menu));

    // The same answer for a session still signed in does write the entries.
    ASSERT_EQ(login()["ok"], true);
    gateway().script_dashboard({{{"for", "/workspace"}, {"status", 200}, {"body", workspace}}});
    EXPECT_EQ(call("workspace")["ok"], true);
    EXPECT_TRUE(std::filesystem::exists(menu));
    workspace::file_manager_verbs().remove();
}

}  // namespace
}  // namespace velmir::agent::commands
