// The dispatcher: its routes against the permission table, and the answers of the commands it
// carries out itself, the checks of the calling window and the refusal of missing bodies.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app_context.hpp"
#include "permissions.hpp"

namespace velmir::agent {
namespace {

// Keeps the one answer of a call for the test to read.
class CapturedReply final : public shell_fw::ReplySink {
  public:
    CapturedReply() : shell_fw::ReplySink("test") {}

    // Blocks until deliver() has stored the answer, which may happen on another thread. The
    // predicate is tested before sleeping, so an answer that came before this call is returned at
    // once.
    nlohmann::json wait() {
        std::unique_lock lock(mutex_);
        // Only ends a test that would otherwise hang; no step waits on it.
        done_.wait_for(lock, std::chrono::seconds(30), [this] { return text_.has_value(); });
        // After a timeout the caller gets the JSON string "no answer", which matches no expected
        // object, so the test fails with a readable text.
        return text_ ? nlohmann::json::parse(*text_) : nlohmann::json("no answer");
    }

  protected:
    // The text is stored under the lock, so the waiter cannot miss it between testing the
    // predicate and going to sleep. Notifying after the lock is released spares the woken thread a
    // wait for the mutex.
    void deliver(std::string reply) override {
        {
            std::lock_guard lock(mutex_);
            text_ = std::move(reply);
        }
        done_.notify_all();
    }

  private:
    // Guards text_, which is written by the answering thread and read by the test's.
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::string> text_;
};

// Runs commands through dispatch_command against a real AppState. The app and the test share that
// state: a test changes state_ to set up what a command should see, and reads it afterwards to
// find what the command did.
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
        // No engine can listen on a path that does not exist, so commands that need one fail the
        // same way on every computer, even where a real engine is running.
        state_->engine_client.socket_path = "/nonexistent/velmir-test/engine.sock";
        shell_fw::Builder builder;
        // The state has to be registered before build(), since the commands find it through the
        // app's handle.
        builder.manage(state_);
        app_.emplace(builder.build(shell_fw::AppContext{}));
    }

    // {"taken", the answer}; the answer is null when the call was not taken.
    std::pair<bool, nlohmann::json> call(const std::string& command, const std::string& window,
                                         nlohmann::json args = nlohmann::json::object()) {
        auto sink = std::make_shared<CapturedReply>();
        const shell_fw::Responder responder(sink);
        // The result says whether the name is a command at all; how the command fared is in the
        // answer.
        const bool taken =
            dispatch_command(app_->handle(), {command, std::move(args), window}, responder);
        // A call that was not taken gets no answer, and waiting for one would cost the full 30
        // seconds.
        return {taken, taken ? sink->wait() : nlohmann::json(nullptr)};
    }

    std::shared_ptr<AppState> state_;
    // Optional because the app can only be built in the constructor's body, once the state is
    // complete.
    std::optional<shell_fw::App> app_;
};

// The error here is a bare string, while failed() below expects an object with a code and a
// message. Tests use the difference to tell a refusal by the dispatcher from an error of the
// command itself.
nlohmann::json refused(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

nlohmann::json failed(const std::string& code) {
    return {{"ok", false},
            {"error", ipc_pipe::command_error_json(ipc_pipe::command_error_from_code(code))}};
}

TEST(CommandRoutes, EveryGrantedCommandHasARouteAndNothingElseDoes) {
    const shell_fw::CommandWindowAcl acl = command_window_acl();
    // The loop only shows that each grant has a route. Equal counts cover the other direction:
    // with distinct grants, a route that has no grant would make the numbers differ.
    ASSERT_EQ(acl.grants.size(), kCommandCount);
    for (const shell_fw::CommandGrant& grant : acl.grants) {
        const CommandRoute* route = find_command(grant.command);
        ASSERT_NE(route, nullptr) << grant.command;
        EXPECT_EQ(route->name, grant.command);
    }
    // Lookup is by the exact name: other case, a trailing space or newline, a shortened name and
    // an empty one all find nothing.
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
    // The flag says whether the window may use the command. file_browse belongs to two windows,
    // main and tools, but not to dock. assist_prefs is answered for main and refused for tools.
    const std::vector<Case> cases = {
        {"assist_wait", "main", false},    {"assist_action", "tools", false},
        {"assist_prefs", "tools", false},  {"assist_set", "assist", false},
        {"assist_unblock", "dock", false}, {"dock_wait", "main", false},
        {"dock_action", "tools", false},   {"tools_action", "main", false},
        {"file_browse", "dock", false},    {"file_browse", "tools", true},
        {"file_browse", "main", true},     {"assist_prefs", "main", true},
    };
    for (const Case& c : cases) {
        const auto [taken, answer] = call(c.command, c.window);
        EXPECT_TRUE(taken) << c.command;
        // Their bodies come later: the own window gets the refusal of a missing body.
        EXPECT_EQ(answer,
                  c.own ? refused("command " + c.command + " not found") : failed("bad_input"))
            << c.command << "@" << c.window;
    }
}

TEST_F(Commands, CommandsWithoutABodyYetSaySoAndNeverPretendToWork) {
    for (const char* command : {"login", "logout", "session_info", "workspace", "encrypt_text",
                                "reset_identity", "file_run", "file_dropped", "diagnose"}) {
        // The text says "not found", yet the call counts as taken: the route exists, unlike for
        // the unknown names above, where the first value is false.
        EXPECT_EQ(call(command, "main"),
                  std::make_pair(true, refused(std::string("command ") + command + " not found")));
    }
}

TEST_F(Commands, AppInfoIsWhatStartUpRecorded) {
    const auto [taken, answer] = call("app_info", "main");
    EXPECT_TRUE(taken);
    // Both sides are compared as parsed JSON, so spacing and key order do not matter, but a
    // missing or additional field fails. The address, the provider, the computer's name and
    // open_diagnose come from the facts set in the fixture.
    EXPECT_EQ(answer, nlohmann::json::parse(R"({"ok":true,"value":{
        "agent_version":"0.3.2-beta.3","build":"beta","dashboard_url":"https://dash.example",
        "links":[],"social":["github"],"computer_name":"desk-7","engine":"service","settings_ok":true,
        "open_diagnose":true}})"));
}

TEST_F(Commands, FileProgressAndCancelWorkOnTheJobsCounters) {
    EXPECT_EQ(call("file_progress", "tools").second,
              nlohmann::json::parse(R"({"ok":true,"value":{"running":false,"done":0,"total":0}})"));
    state_->file_job.running = true;
    // Both numbers lie above 4,294,967,295, the largest 32-bit value. Cut to 32 bits,
    // 5,000,000,000 would come back as 705,032,704.
    state_->file_job.done = 5'000'000'000;
    state_->file_job.total = 6'000'000'000;
    EXPECT_EQ(call("file_progress", "main").second,
              nlohmann::json::parse(R"({"ok":true,"value":{"running":true,"done":5000000000,
                                    "total":6000000000}})"));
    // The answer is null whatever happens to the job, so the effect is checked on the flag itself.
    EXPECT_EQ(call("file_cancel", "tools").second,
              nlohmann::json::parse(R"({"ok":true,"value":null})"));
    EXPECT_TRUE(state_->file_job.cancel.load());
}

TEST_F(Commands, SocialLinkCopiesThePendingLink) {
    // Having no sign-in pending is not an error: the call succeeds with a null value.
    EXPECT_EQ(call("social_link", "main").second,
              nlohmann::json::parse(R"({"ok":true,"value":null})"));
    state_->social_slot.with([](std::optional<PendingSocialSignIn>& pending) {
        const std::string link = "https://dash.example/sign-in/abc";
        pending = PendingSocialSignIn{SecureBytes(link.begin(), link.end())};
    });
    EXPECT_EQ(call("social_link", "main").second,
              (nlohmann::json{{"ok", true}, {"value", "https://dash.example/sign-in/abc"}}));
}

TEST_F(Commands, GetStatusAsksTheEngineOffTheCallingThread) {
    // The missing socket surfaces as engine_unavailable in the command's own error object, and the
    // call still counts as taken.
    EXPECT_EQ(call("get_status", "main"), std::make_pair(true, failed("engine_unavailable")));
}

}  // namespace
}  // namespace velmir::agent
