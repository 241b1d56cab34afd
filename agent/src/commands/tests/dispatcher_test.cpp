// The dispatcher: its entries against the permission table, and the answers of the commands it
// carries out itself, the checks of the calling window and the refusal of missing bodies.
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "app_context.hpp"
#include "command_calls.hpp"
#include "commands/command_call.hpp"
#include "commands/command_job.hpp"
#include "scripted_engine.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::commands {
namespace {

class Commands : public ::testing::Test {
  protected:
    Commands() {
        StartupFacts facts;
        AgentSettings settings;
        settings.dashboard_url = "https://dash.example";
        settings.social_providers = {"github"};
        facts.settings = settings;
        facts.host_name = "desk-7";
        facts.arguments = {"velmir-agent", "--diagnose"};
        state_ = build_app_state(facts);
        state_->engine_client.socket_path = "/nonexistent/velmir-test/engine.sock";
        app_.emplace(state_);
    }

    // {"taken", the answer}; the answer is null when the call was not taken.
    std::pair<bool, nlohmann::json> call(const std::string& command, const std::string& window,
                                         nlohmann::json args = nlohmann::json::object()) {
        return app_->call(command, window, std::move(args));
    }

    std::shared_ptr<AppState> state_;
    std::optional<test::CommandApp> app_;
};

nlohmann::json refused(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

nlohmann::json failed(engine_client::CommandErrorCode code) {
    return {{"ok", false},
            {"error", engine_client::command_error_json(engine_client::command_error(code))}};
}

TEST(CommandRoutes, EveryGrantedCommandHasAnEntryAndNothingElseDoes) {
    const shell_fw::CommandWindowAcl acl = command_window_acl();
    ASSERT_EQ(acl.grants.size(), kCommandCount);
    for (const shell_fw::CommandGrant& grant : acl.grants) {
        const CommandEntry* entry = find_command(grant.command);
        ASSERT_NE(entry, nullptr) << grant.command;
        EXPECT_EQ(entry->name, grant.command);
    }
    for (const char* name : {"App_info", "app_info ", "app_inf", "", "constructor",
                             "plugin:window|close", "file_progress\n"}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
}

TEST_F(Commands, ANameThatIsNoCommandIsLeftToTheFramework) {
    EXPECT_EQ(call("App_info", "main"), std::make_pair(false, nlohmann::json(nullptr)));
    EXPECT_EQ(call("toString", "main").first, false);
}

TEST_F(Commands, TheCommandsThatCheckTheirWindowRefuseAnyOtherWithBadInput) {
    struct Case {
        std::string command;
        std::string window;
        bool own;
    };
    const std::vector<Case> cases = {
        {"assist_wait", "main", false},    {"assist_action", "tools", false},
        {"assist_prefs", "tools", false},  {"assist_set", "assist", false},
        {"assist_unblock", "dock", false}, {"dock_wait", "main", false},
        {"dock_action", "tools", false},   {"tools_action", "main", false},
        {"file_browse", "dock", false},    {"file_browse", "tools", true},
        {"file_browse", "main", true},
    };
    for (const Case& c : cases) {
        // Every argument given, so that the window check is what answers.
        nlohmann::json args = nlohmann::json::object();
        for (const ArgSpec& arg : find_command(c.command)->args) args[std::string(arg.name)] = "x";
        const auto [taken, answer] = call(c.command, c.window, args);
        EXPECT_TRUE(taken) << c.command;
        // Its own window reaches the body, which refuses the mode "x" itself; another window
        // gets "bad_input" before any body runs (no dialog is shown for it).
        EXPECT_EQ(answer, failed(engine_client::AgentErrorCode::bad_input))
            << c.command << "@" << c.window << c.own;
    }
}

TEST_F(Commands, CommandsWithoutABodyYetSaySoAndNeverPretendToWork) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.body != nullptr || !entry.windows.contains(AgentWindow::Main)) continue;
        const std::string command(entry.name);
        EXPECT_EQ(call(command, "main"),
                  std::make_pair(true, refused("command " + command + " not found")));
    }
}

TEST_F(Commands, AppInfoIsWhatStartUpRecorded) {
    const auto [taken, answer] = call("app_info", "main");
    EXPECT_TRUE(taken);
    EXPECT_EQ(answer, nlohmann::json::parse(R"({"ok":true,"value":{
        "agent_version":"0.3.2-beta.3","build":"beta","dashboard_url":"https://dash.example",
        "links":[],"social":["github"],"computer_name":"desk-7","engine":"service","settings_ok":true,
        "open_diagnose":true,"limits":{"text_bytes":1048576,"file_bytes":2147483648}}})"));
}

TEST_F(Commands, FileProgressAndCancelWorkOnTheJobsCounters) {
    EXPECT_EQ(call("file_progress", "tools").second,
              nlohmann::json::parse(R"({"ok":true,"value":{"running":false,"done":0,"total":0}})"));
    state_->file.job.running = true;
    state_->file.job.done = 5'000'000'000;
    state_->file.job.total = 6'000'000'000;
    EXPECT_EQ(call("file_progress", "main").second,
              nlohmann::json::parse(R"({"ok":true,"value":{"running":true,"done":5000000000,
                                    "total":6000000000}})"));
    EXPECT_EQ(call("file_cancel", "tools").second,
              nlohmann::json::parse(R"({"ok":true,"value":null})"));
    EXPECT_TRUE(state_->file.job.cancel.load());
}

TEST_F(Commands, SocialLinkCopiesThePendingLink) {
    EXPECT_EQ(call("social_link", "main").second,
              nlohmann::json::parse(R"({"ok":true,"value":null})"));
    state_->account.social.with([](std::optional<account::PendingSocialSignIn>& pending) {
        const std::string link = "https://dash.example/sign-in/abc";
        pending = account::PendingSocialSignIn{SecureBytes(link.begin(), link.end()), nullptr,
                                               std::nullopt};
    });
    EXPECT_EQ(call("social_link", "main").second,
              (nlohmann::json{{"ok", true}, {"value", "https://dash.example/sign-in/abc"}}));
}

TEST_F(Commands, GetStatusAsksTheEngineOffTheCallingThread) {
    EXPECT_EQ(call("get_status", "main"),
              std::make_pair(true, failed(ipc_proto::ErrorCode::engine_unavailable)));
}

TEST_F(Commands, ReplyRecordsKeepTheirMembersInTheirDeclaredOrder) {
    EXPECT_EQ(app_->call_text("file_progress", "main"),
              R"({"ok":true,"value":{"running":false,"done":0,"total":0}})");
    const std::string info = app_->call_text("app_info", "main");
    std::vector<std::size_t> at;
    for (const char* key : {"agent_version", "build", "dashboard_url", "links", "social",
                            "computer_name", "engine", "settings_ok", "open_diagnose"}) {
        at.push_back(info.find("\"" + std::string(key) + "\":"));
        EXPECT_NE(at.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << info;
}

TEST_F(Commands, AnEnginesResultComesBackSortedByKeyBytesAtEveryDepth) {
    test::TempFolder folder;
    state_->engine_client.socket_path = folder.join("engine.sock");
    state_->engine_client.owner_uid = ::geteuid();
    test::ScriptedEngine engine(state_->engine_client.socket_path);
    // Upper case before "_" before lower case, "a" before "a\u0000" before "aa", a non-ASCII
    // key last; arrays keep their order and every value its form.
    engine.script({test::EngineAction::reply(
        R"({"v":1,"id":"x","ok":true,"result":{"state":"ready","\u00e9":1,"aa":2,)"
        R"("a\u0000":3,"a":4,"_":5,"Z":6,"device_id":"d-1","list":[{"y":true,"x":null},3,)"
        R"(["q",{"n":-1.5,"m":18446744073709551615}]],"file_batch":false}})")});
    EXPECT_EQ(app_->call_text("get_status", "main"),
              R"({"ok":true,"value":{"Z":6,"_":5,"a":4,"a\u0000":3,"aa":2,"device_id":"d-1",)"
              R"("file_batch":false,"list":[{"x":null,"y":true},3,["q",{"m":18446744073709551615,)"
              R"("n":-1.5}]],"state":"ready","é":1}})");
    // A failure is the agent's own error record, whatever the engine wrote.
    engine.script({test::EngineAction::reply(
        R"({"v":1,"id":"x","ok":false,"error":{"message":"m","retry_after_seconds":4,"code":"rate_limited"}})")});
    EXPECT_EQ(
        app_->call("get_status", "main").second,
        (nlohmann::json{
            {"ok", false},
            {"error",
             {{"code", "rate_limited"},
              {"message", engine_client::command_error_message(ipc_proto::ErrorCode::rate_limited)},
              {"retry_after_seconds", 4}}}}));
}

CommandReply answer_seven(CommandCall&) {
    return ReplyJson(7);
}

TEST_F(Commands, AJobThePoolDropsAnswersInternalAndARunJobOnlyItsReply) {
    const auto job_for = [&](const std::shared_ptr<test::CapturedReply>& sink) {
        CommandCall call(app_->handle(), "main", state_);
        return command_job(std::move(call), answer_seven, shell_fw::Responder(sink));
    };
    // Dropped without running: "internal", not the framework's refusal.
    auto dropped = std::make_shared<test::CapturedReply>();
    { auto job = job_for(dropped); }
    EXPECT_EQ(dropped->wait(), failed(ipc_proto::ErrorCode::internal));

    // Copies share the call: a copy that goes unrun answers nothing while another may still run.
    auto ran = std::make_shared<test::CapturedReply>();
    {
        auto job = job_for(ran);
        { const std::function<void()> copy = job; }
        EXPECT_FALSE(ran->answered_yet());
        job();
    }
    EXPECT_EQ(ran->wait_text(), R"({"ok":true,"value":7})");
}

// A body that answers with the window and the two arguments it was given, and notes its thread.
std::thread::id body_thread;
CommandReply echo_arguments(CommandCall& call) {
    body_thread = std::this_thread::get_id();
    ReplyJson read = ReplyJson::array();
    for (std::size_t index = 0; index < 2; ++index) {
        read.push_back(call.arg(index) ? ReplyJson(*call.arg(index)) : ReplyJson());
    }
    return ReplyJson{{"window", call.window()}, {"args", read}};
}

// Commands of the shapes the agent's table holds, with bodies it does not have yet.
constexpr std::array kTestTable{
    CommandEntry{.name = "take_two",
                 .windows = kMainAndTools,
                 .args = {text_arg("first"), optional_text_arg("second")},
                 .body = echo_arguments},
    CommandEntry{.name = "take_two_inline",
                 .windows = kMainAndTools,
                 .runs = CommandRuns::Inline,
                 .args = {text_arg("first"), optional_text_arg("second")},
                 .body = echo_arguments},
    CommandEntry{.name = "tools_only",
                 .windows = kTools,
                 .checks_window = true,
                 .args = {text_arg("first")},
                 .body = echo_arguments},
};

TEST_F(Commands, ArgumentsAreReadInTheEntrysOrderAndTheFirstThatFailsIsNamed) {
    struct Case {
        nlohmann::json args;
        nlohmann::json answer;
    };
    const auto read = [](nlohmann::json first, nlohmann::json second) {
        return nlohmann::json{{"ok", true},
                              {"value", {{"window", "main"}, {"args", {first, second}}}}};
    };
    const std::vector<Case> cases = {
        {{{"first", "a"}, {"second", "b"}}, read("a", "b")},
        {{{"first", "a"}}, read("a", nullptr)},
        {{{"first", "a"}, {"second", nullptr}}, read("a", nullptr)},
        {{{"first", ""}, {"extra", 5}}, read("", nullptr)},
        {nlohmann::json::object(), refused("command take_two needs the argument first")},
        {{{"second", "b"}}, refused("command take_two needs the argument first")},
        {{{"first", nullptr}}, refused("command take_two cannot take the argument first as given")},
        {{{"first", 5}}, refused("command take_two cannot take the argument first as given")},
        {{{"first", "a"}, {"second", true}},
         refused("command take_two cannot take the argument second as given")},
        {{{"first", "a"}, {"second", {"b"}}},
         refused("command take_two cannot take the argument second as given")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_->call("take_two", "main", c.args, kTestTable),
                  std::make_pair(true, c.answer))
            << c.args;
    }
}

TEST_F(Commands, AWindowCheckFollowsTheArgumentsAndABodyRunsWhereItsEntrySays) {
    // The arguments are read first: a call that lacks one is refused for that, from any window.
    EXPECT_EQ(app_->call("tools_only", "main", nlohmann::json::object(), kTestTable).second,
              refused("command tools_only needs the argument first"));
    EXPECT_EQ(app_->call("tools_only", "main", {{"first", "x"}}, kTestTable).second,
              failed(engine_client::AgentErrorCode::bad_input));
    EXPECT_EQ(
        app_->call("tools_only", "tools", {{"first", "x"}}, kTestTable).second,
        (nlohmann::json{{"ok", true}, {"value", {{"window", "tools"}, {"args", {"x", nullptr}}}}}));

    ASSERT_TRUE(app_->call("take_two_inline", "tools", {{"first", "x"}}, kTestTable).first);
    EXPECT_EQ(body_thread, std::this_thread::get_id());
    ASSERT_TRUE(app_->call("take_two", "tools", {{"first", "x"}}, kTestTable).first);
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_FALSE(app_->call("app_info", "main", nlohmann::json::object(), kTestTable).first);
}

// The calls of a command made at once, as a page that keeps asking makes them; their answers come
// in their own time.
std::vector<std::shared_ptr<test::CapturedReply>> dispatch_many(const shell_fw::AppHandle& app,
                                                                const std::string& command,
                                                                const std::string& window,
                                                                const nlohmann::json& args,
                                                                std::size_t count) {
    std::vector<std::shared_ptr<test::CapturedReply>> sinks;
    for (std::size_t i = 0; i < count; ++i) {
        sinks.push_back(std::make_shared<test::CapturedReply>());
        EXPECT_TRUE(
            dispatch_command(app, {command, args, window}, shell_fw::Responder(sinks.back())));
    }
    return sinks;
}

std::size_t answered(const std::vector<std::shared_ptr<test::CapturedReply>>& sinks) {
    return static_cast<std::size_t>(std::count_if(
        sinks.begin(), sinks.end(), [](const auto& sink) { return sink->answered_yet(); }));
}

// Whether `done` came true within `limit`, looked at every 10 ms. The limit stays well inside the
// 20 s a long poll waits, so a wait that only ended at its time never counts.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Hundreds of long polls from one window, more than the pool has threads: each newer wait answers
// the one before it at once, so one of each kind is left waiting and the other commands of every
// window are not held up behind them. Each answered wait said "nothing new", as at its time's end.
TEST_F(Commands, ManyLongPollsLeaveOneWaitPerWindowAndKindAndHoldUpNoOtherCommand) {
    constexpr std::size_t kWaits = 300;
    // Signed out, and the Dock shows it; the popup has seen the board's current version.
    const auto dock = dispatch_many(app_->handle(), "dock_wait", "dock", {{"seen", "out"}}, kWaits);
    const auto popup =
        dispatch_many(app_->handle(), "assist_wait", "assist", {{"seq", "0"}}, kWaits);

    auto info = std::make_shared<test::CapturedReply>();
    ASSERT_TRUE(
        dispatch_command(app_->handle(), {"app_info", {}, "main"}, shell_fw::Responder(info)));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return info->answered_yet(); }));
    EXPECT_TRUE(
        within(std::chrono::seconds(10),
               [&] { return answered(dock) == kWaits - 1 && answered(popup) == kWaits - 1; }))
        << answered(dock) << " and " << answered(popup) << " of " << kWaits << " answered";
    EXPECT_EQ(call("file_progress", "tools").first, true);
    EXPECT_EQ(answered(dock), kWaits - 1);
    EXPECT_EQ(answered(popup), kWaits - 1);
    for (const auto& sink : dock) {
        if (sink->answered_yet())
            EXPECT_EQ(sink->wait(),
                      nlohmann::json::parse(R"({"ok":true,"value":{"signed_in":false}})"));
    }
    for (const auto& sink : popup) {
        if (sink->answered_yet())
            EXPECT_EQ(
                sink->wait(),
                nlohmann::json::parse(
                    R"({"ok":true,"value":{"seq":"0","size":{"height":1,"width":1},"view":{"kind":"hidden"}}})"));
    }

    // A wait that answers at once still takes the turn: the one left waiting answers too.
    EXPECT_EQ(call("dock_wait", "dock").second,
              nlohmann::json::parse(R"({"ok":true,"value":{"signed_in":false}})"));
    EXPECT_EQ(call("assist_wait", "assist").second["value"]["seq"], "0");
    EXPECT_TRUE(within(std::chrono::seconds(10),
                       [&] { return answered(dock) == kWaits && answered(popup) == kWaits; }));
}

}  // namespace
}  // namespace velmir::agent::commands
