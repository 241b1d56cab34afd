// AppState as start-up builds it from the settings, the computer's name and the command line.
#include "app_state.hpp"

#include <gtest/gtest.h>

namespace velmir::agent {
namespace {

// Builds the facts from settings text without touching the real settings file, host name or
// command line. The lookup handed to settings_from finds nothing for any name, so the outcome
// depends on the text alone.
StartupFacts facts_with(std::string_view file_text,
                        std::vector<std::string> arguments = {"agent"}) {
    StartupFacts facts;
    auto pairs = parse_agent_settings_text(file_text);
    // Text that does not parse leaves facts.settings as StartupFacts creates it, and
    // build_app_state has to cope with that.
    if (pairs) {
        facts.settings = settings_from(*pairs, [](std::string_view) { return std::nullopt; });
    }
    facts.host_name = "workstation-7";
    facts.arguments = std::move(arguments);
    return facts;
}

TEST(AppState, BadSettingsLeaveOnlyTheFixedFacts) {
    // One unknown key is enough to refuse the settings as a whole; no part of them is used.
    auto state = build_app_state(facts_with("VELMIR_NOT_A_KEY=1"));
    EXPECT_FALSE(state->info.settings_ok);
    EXPECT_FALSE(state->info.dashboard_url);
    EXPECT_TRUE(state->info.links.empty());
    EXPECT_TRUE(state->info.social.empty());
    // The gateway member holds either a usable gateway or the reason there is none, so a bad
    // settings file does not stop the state from being built; the error waits here for whoever
    // needs the gateway.
    EXPECT_EQ(state->gateway.error().code, engine_client::AgentErrorCode::bad_settings);
    EXPECT_EQ(state->gateway.error().message(),
              "The agent's settings file (velmir-agent.env) has a mistake. Check it, then start "
              "the agent again.");
    // These four facts do not come from the settings, so they must be filled in even when the
    // settings are refused.
    EXPECT_EQ(state->info.agent_version, "0.3.2-beta.3");
    EXPECT_EQ(state->info.build, "beta");
    EXPECT_EQ(state->info.engine, "service");
    EXPECT_EQ(state->info.computer_name, "workstation-7");
}

TEST(AppState, GoodSettingsWithoutADashboardAddressKeepTheDevelopmentAddress) {
    // Empty text is valid settings: every value falls back to its default.
    auto state = build_app_state(facts_with(""));
    EXPECT_TRUE(state->info.settings_ok);
    EXPECT_EQ(state->info.dashboard_url, kDefaultDashboardUrl);
    EXPECT_EQ(state->info.social, (std::vector<std::string>{"google", "github"}));
    // A dashboard address in info does not imply a gateway. With no address configured, info shows
    // the default one while the gateway stays unset.
    EXPECT_FALSE(state->gateway);
}

TEST(AppState, LinksAndProvidersFollowTheSettings) {
    auto state =
        build_app_state(facts_with("VELMIR_SOCIAL_PROVIDERS=none\n"
                                   "VELMIR_PRIVACY_URL=https://example.com/privacy\n"
                                   "VELMIR_SIGN_UP_URL=https://example.com/up\n"
                                   "VELMIR_TERMS_URL=http://example.com/terms\n"
                                   "VELMIR_DASHBOARD_URL=https://dash.example.com/api/v1/\n"));
    EXPECT_TRUE(state->info.settings_ok);
    EXPECT_TRUE(state->info.social.empty());
    // The text gives privacy before sign_up, yet the list has sign_up first: its order is the
    // agent's own and not that of the file.
    EXPECT_EQ(state->info.links, (std::vector<std::string>{"sign_up", "privacy"}));
    EXPECT_EQ(state->app_links.privacy, "https://example.com/privacy");
    // The terms address uses http and not https. It is dropped by itself: settings_ok stays true
    // and the other links survive.
    EXPECT_FALSE(state->app_links.terms);
    ASSERT_TRUE(state->gateway);
    // The slash at the end of the configured address is cut, so ".../api/v1/" becomes
    // ".../api/v1".
    EXPECT_EQ(state->gateway->base_url, "https://dash.example.com/api/v1");
}

TEST(AppState, ComputerNameIsKeptWholeOrDropped) {
    // The limit is 100 characters. A name of 101 is not cut to 100, and "name " is not trimmed to
    // "name": a name that fails a check is left out altogether.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::string(100, 'n'), true},
        {std::string(101, 'n'), false},
        {std::string("name "), false},
        {std::nullopt, false},
    };
    for (const auto& [name, kept] : cases) {
        StartupFacts facts = facts_with("");
        facts.host_name = name;
        auto state = build_app_state(facts);
        EXPECT_EQ(state->info.computer_name.has_value(), kept);
        if (kept) {
            EXPECT_EQ(state->info.computer_name, name);
        }
    }
}

TEST(AppState, DiagnoseIsTheExactSwitchAnywhereOnTheCommandLine) {
    using Args = std::vector<std::string>;
    // The second case has the switch as the very first argument, so that position is not skipped.
    // The match is on the whole argument and case-sensitive, and a stray byte that is not valid
    // UTF-8 in front of the switch must neither match nor break the scan.
    const std::vector<std::pair<Args, bool>> cases = {
        {Args{"agent", "--diagnose"}, true},
        {Args{"--diagnose"}, true},
        {Args{"agent", "--file", "x", "--diagnose"}, true},
        {Args{"agent", "--Diagnose"}, false},
        {Args{"agent", "--diagnose=1"}, false},
        {Args{"agent", "\xFF--diagnose"}, false},
        {Args{"agent"}, false},
    };
    for (const auto& [arguments, wanted] : cases) {
        EXPECT_EQ(build_app_state(facts_with("", arguments))->info.open_diagnose, wanted);
    }
}

TEST(AppState, SlotsStartEmptyAndTheEngineClientIsThisBuilds) {
    auto state = build_app_state(facts_with(""));
    EXPECT_FALSE(state->account.session.info().signed_in);
    // with() hands the slot's content to the callback and returns its result, so only a bool
    // leaves the slot.
    EXPECT_FALSE(state->account.social.with([](auto& pending) { return pending.has_value(); }));
    EXPECT_FALSE(state->file.start_for.with([](auto& group) { return group.has_value(); }));
    // This slot is a variant, and std::monostate is its empty state.
    EXPECT_TRUE(state->file.pending.with(
        [](auto& slot) { return std::holds_alternative<std::monostate>(slot); }));
    EXPECT_FALSE(state->file.last_output.with([](auto& path) { return path.has_value(); }));
    EXPECT_EQ(state->file.job.done.load(), 0u);
    EXPECT_EQ(state->file.job.total.load(), 0u);
    EXPECT_FALSE(state->file.job.running.load());
    EXPECT_FALSE(state->file.job.cancel.load());
    // Compared with the default configuration and not with a literal path, so the test still holds
    // where the default differs.
    EXPECT_EQ(state->engine_client.socket_path,
              ipc_pipe::default_engine_client_config().socket_path);
}

}  // namespace
}  // namespace velmir::agent
