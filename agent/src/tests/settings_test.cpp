// The agent's settings file and environment, the per-key rules, the links and the gateway
// configuration, as tables of what a user could write.
#include "settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace velmir::agent {
namespace {

using Env = std::map<std::string, std::string>;

EnvironmentReader environment(Env values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

Result<AgentSettings, BadSettings> from_text(std::string_view text, Env env = {}) {
    auto pairs = parse_agent_settings_text(text);
    if (!pairs) return BadSettings{};
    return settings_from(*pairs, environment(std::move(env)));
}

TEST(AgentSettings, NoFileAndNoEnvironmentGiveTheDefaults) {
    auto settings = from_text("");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->dashboard_url, kDefaultDashboardUrl);
    EXPECT_EQ(settings->sign_in_path, "/auth/sign-in/email");
    EXPECT_EQ(settings->social_providers, (std::vector<std::string>{"google", "github"}));
    EXPECT_EQ(settings->social_start_path, "/auth/desktop/start");
    EXPECT_EQ(settings->social_verify_path, "/auth/one-time-token/verify");
    EXPECT_EQ(settings->sign_out_path, "/auth/sign-out");
    EXPECT_EQ(settings->workspace_path, "/workspace");
    EXPECT_EQ(settings->verify_password_path, "/auth/verify-password");
    EXPECT_FALSE(settings->terms_url);
    // The default address is plain http: no gateway, while the settings stay good.
    EXPECT_EQ(build_gateway_config(&*settings).error().code,
              engine_client::AgentErrorCode::bad_settings);
}

TEST(AgentSettings, FileLinesFollowTheLineRules) {
    struct Case {
        std::string text;
        bool good;
    };
    const std::vector<Case> cases = {
        {"# comment\r\nVELMIR_TERMS_URL=https://example.com/terms\r\n", true},
        {"\xEF\xBB\xBFVELMIR_SIGN_IN_PATH=/in", true},
        {"VELMIR_DEV_PIPE=anything at all", true},
        {"   \n\t# indented comment\n\n", true},
        {"VELMIR_DASHBOARD_URL=https://a.example/x=y", true},
        {"VELMIR_SIGN_IN_PATH = /in", false},
        {"VELMIR_SIGN_IN_PATH= /in", false},
        {"VELMIR_SIGN_IN_PATH=/in ", false},
        {"VELMIR_TERMS_URL=\"https://example.com/terms\"", false},
        {"VELMIR_TERMS_URL='https://example.com/terms'", false},
        {"VELMIR_TERMS_URL=https://example.com/\tterms", false},
        {"VELMIR_TERMS_URL=https://example.com/\xC2\x85terms", false},
        {"VELMIR_TERMS_URL=https://example.com/\x7Fterms", false},
        {"velmir_dev_pipe=x", false},
        {"VELMIR_UNKNOWN=x", false},
        {"VELMIR_SIGN_IN_PATH", false},
        {"VELMIR_SIGN_IN_PATH=\nVELMIR_SIGN_IN_PATH=/in", false},
        {"VELMIR_SIGN_IN_PATH=/a\nVELMIR_SIGN_IN_PATH=/b", false},
        {"VELMIR_SIGN_IN_PATH=/in\xFF", false},
        {std::string("\xFF\xFEV\0E\0", 6), false},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<bool>(from_text(c.text)), c.good) << c.text;
}

TEST(AgentSettings, EnvironmentComesBeforeTheFileAndTheFileBeforeTheDefault) {
    const std::string file = "VELMIR_WORKSPACE_PATH=/from-file\nVELMIR_SIGN_OUT_PATH=/file-out\n";
    auto settings = from_text(file, {{"VELMIR_SIGN_OUT_PATH", "/env-out"},
                                     {"VELMIR_WORKSPACE_PATH", ""},
                                     {"VELMIR_TERMS_URL", "\"https://example.com\""}});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->sign_out_path, "/env-out");
    // An empty variable counts as unset.
    EXPECT_EQ(settings->workspace_path, "/from-file");
    // The environment gets no line checks: the quoted text is taken as it is...
    EXPECT_EQ(settings->terms_url, "\"https://example.com\"");
    // ...and then dropped as a link.
    EXPECT_FALSE(keep_safe_links(&*settings).terms);

    auto empty_env = from_text("", {{"VELMIR_WORKSPACE_PATH", ""}});
    ASSERT_TRUE(empty_env);
    EXPECT_EQ(empty_env->workspace_path, "/workspace");
    // The development pipe key is never read from the environment.
    EXPECT_TRUE(from_text("", {{"VELMIR_DEV_PIPE", "\x01"}}));
}

TEST(AgentSettings, ABadLineSpoilsTheFileWhateverTheEnvironmentSays) {
    EXPECT_FALSE(from_text("VELMIR_SIGN_IN_PATH = /in", {{"VELMIR_SIGN_IN_PATH", "/in"}}));
}

TEST(AgentSettings, PathsFollowThePathRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/workspace", true}, {"/a/b-c_d.e~f", true}, {"/", true},
        {"workspace", false}, {"/work space", false}, {"/work?x", false},
        {"/work#x", false},   {"/work\\x", false},    {"/w\xC3\xA9rk", false},
        {"", false},
    };
    for (const auto& [path, good] : cases) {
        EXPECT_EQ(passes_path_rule(path), good) << path;
        if (!path.empty()) {
            EXPECT_EQ(static_cast<bool>(from_text("", {{"VELMIR_WORKSPACE_PATH", path}})), good)
                << path;
        }
    }
}

TEST(AgentSettings, ProviderListsFollowTheListRule) {
    using List = std::vector<std::string>;
    const std::vector<std::pair<std::string, std::optional<List>>> cases = {
        {"github, google", List{"github", "google"}},
        {" google ", List{"google"}},
        {"google", List{"google"}},
        {" github \xC2\xA0,google", List{"github", "google"}},
        {"none", List{}},
        {"None", std::nullopt},
        {"google,", std::nullopt},
        {"google,google", std::nullopt},
        {"google, gitlab", std::nullopt},
        {"Google", std::nullopt},
        {",", std::nullopt},
    };
    // From the environment, which has no line rules of its own: only the list rule applies.
    for (const auto& [text, expected] : cases) {
        auto settings = from_text("", {{"VELMIR_SOCIAL_PROVIDERS", text}});
        ASSERT_EQ(static_cast<bool>(settings), expected.has_value()) << text;
        if (settings) {
            EXPECT_EQ(settings->social_providers, *expected) << text;
        }
    }
}

TEST(AgentSettings, DashboardAddressDecidesTheGatewayOnly) {
    struct Case {
        std::string address;
        std::string kept;
        bool gateway;
    };
    const std::vector<Case> cases = {
        {"https://dash.example.com/api/v1///", "https://dash.example.com/api/v1", true},
        {"/", "", false},
        {"http://dash.example.com", "http://dash.example.com", false},
        {"https://user@dash.example.com", "https://user@dash.example.com", false},
        {"https://dash.example.com/?x", "https://dash.example.com/?x", false},
        {"https://", "https:", false},
    };
    for (const Case& c : cases) {
        auto settings = from_text("VELMIR_DASHBOARD_URL=" + c.address);
        ASSERT_TRUE(settings) << c.address;
        EXPECT_EQ(settings->dashboard_url, c.kept);
        auto gateway = build_gateway_config(&*settings);
        EXPECT_EQ(static_cast<bool>(gateway), c.gateway) << c.address;
        if (gateway) {
            EXPECT_EQ(gateway->base_url, c.kept);
            EXPECT_EQ(gateway->workspace_path, "/workspace");
            ASSERT_NE(gateway->http, nullptr);
            EXPECT_EQ(gateway->http->time_limit(), std::chrono::seconds(15));
        }
    }
    EXPECT_EQ(build_gateway_config(nullptr).error().code,
              engine_client::AgentErrorCode::bad_settings);
}

TEST(AgentSettings, OnlyValidHttpsLinksAreKept) {
    auto settings = from_text(
        "VELMIR_SIGN_UP_URL=https://example.com/up\n"
        "VELMIR_FORGOT_PASSWORD_URL=http://example.com/forgot\n"
        "VELMIR_PRIVACY_URL=https://example.com/p#top\n");
    ASSERT_TRUE(settings);
    const AppLinks links = keep_safe_links(&*settings);
    EXPECT_EQ(links.sign_up, "https://example.com/up");
    EXPECT_FALSE(links.forgot_password);
    EXPECT_FALSE(links.terms);
    EXPECT_FALSE(links.privacy);
    const AppLinks none = keep_safe_links(nullptr);
    EXPECT_FALSE(none.sign_up || none.forgot_password || none.terms || none.privacy);
}

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("velmir-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(SettingsFile, MissingFileIsAllowedAndAnUnreadableOneIsBad) {
    EXPECT_TRUE(read_agent_settings_file(folder_ / "velmir-agent.env"));
    EXPECT_TRUE(read_agent_settings_file(folder_ / "absent" / "velmir-agent.env"));
    // A folder where the file should be cannot be read as a file.
    std::filesystem::create_directory(folder_ / "velmir-agent.env");
    EXPECT_FALSE(read_agent_settings_file(folder_ / "velmir-agent.env"));
    std::filesystem::remove(folder_ / "velmir-agent.env");
    std::ofstream(folder_ / "velmir-agent.env") << "VELMIR_TERMS_URL=https://example.com/t\n";
    auto pairs = read_agent_settings_file(folder_ / "velmir-agent.env");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->pairs.size(), 1u);
    auto loaded = load_agent_settings(folder_ / "velmir-agent.env", environment({}));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->terms_url, "https://example.com/t");
}

TEST(AgentSettings, ThePathLiesBesideTheProgram) {
    EXPECT_EQ(settings_file_path().filename(), "velmir-agent.env");
    EXPECT_TRUE(settings_file_path().is_absolute());
}

}  // namespace
}  // namespace velmir::agent
