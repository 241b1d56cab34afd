// The command table against everything made from it: the isolation frame's allow-list as the
// program serves it, the permission table the framework checks, and the dispatcher. A command
// named in one of them and not in the table (or the other way round) fails here.
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_program.hpp"
#include "app_context.hpp"
#include "command_calls.hpp"
#include "commands/dispatcher.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::commands {
namespace {

using Listed = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Every ['name', ['argument', ...]] entry of a hook's text, in order.
Listed allow_list_of(const std::string& hook) {
    // Group 1 is the command's name, group 2 the raw text between the inner brackets, so ['c',
    // ['a', 'b']] gives c and the text 'a', 'b'. The spacing is part of the pattern: an entry
    // without exactly one space after its first comma is not seen at all, and the comparison then
    // fails for a missing entry.
    const std::regex entry(R"(\['([^']*)', \[([^\]]*)\]\])");
    const std::regex argument(R"('([^']*)')");
    Listed listed;
    for (auto it = std::sregex_iterator(hook.begin(), hook.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // The iterators below point into this string, so it has to be a named copy that outlives
        // the loop. An empty list gives an empty string and so no arguments, but the command is
        // still listed.
        const std::string names = (*it)[2];
        std::vector<std::string> arguments;
        for (auto arg = std::sregex_iterator(names.begin(), names.end(), argument);
             arg != std::sregex_iterator(); ++arg) {
            arguments.push_back((*arg)[1]);
        }
        listed.emplace_back((*it)[1], std::move(arguments));
    }
    return listed;
}

// The table in the same shape as allow_list_of() gives, so the two compare directly. Only names
// are taken: whether an argument may be left out is not part of the comparison.
Listed table_as_listed() {
    Listed listed;
    for (const CommandEntry& entry : kCommands) {
        std::vector<std::string> arguments;
        for (const ArgSpec& arg : entry.args) arguments.emplace_back(arg.name);
        listed.emplace_back(entry.name, std::move(arguments));
    }
    return listed;
}

TEST(CommandTable, TheFramesAllowListIsTheTable) {
    const auto page = shell_fw::read_asset(isolation_asset_table(), "/index.html");
    ASSERT_TRUE(page);
    // Vectors compare element by element, so a changed order of commands or arguments, or an entry
    // listed twice, fails as much as a missing one.
    EXPECT_EQ(allow_list_of(*page), table_as_listed());
    EXPECT_EQ(page->find("@COMMANDS@"), std::string::npos);
}

TEST(CommandTable, ThePermissionTableIsTheTable) {
    const shell_fw::CommandWindowAcl acl = command_window_acl();
    // Has to stop the test when it fails, since the loop uses one index for both lists.
    ASSERT_EQ(acl.grants.size(), kCommands.size());
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        const CommandEntry& entry = kCommands[i];
        EXPECT_EQ(acl.grants[i].command, entry.name);
        for (const AgentWindow window : kAgentWindows) {
            const std::string_view label = window_label(window);
            EXPECT_EQ(acl.allows(entry.name, label, true), entry.windows.contains(window))
                << entry.name << " from " << label;
            // The count catches a label granted twice, which allows() alone need not show.
            EXPECT_EQ(std::count(acl.grants[i].windows.begin(), acl.grants[i].windows.end(), label),
                      entry.windows.contains(window) ? 1 : 0)
                << entry.name;
        }
        // Catches a label outside kAgentWindows, which the loop above never asks about: two known
        // windows plus one unknown label would pass there, but give a size of 3 against 2 here.
        EXPECT_EQ(
            acl.grants[i].windows.size(),
            std::count_if(kAgentWindows.begin(), kAgentWindows.end(),
                          [&](AgentWindow window) { return entry.windows.contains(window); }));
    }
}

TEST(CommandTable, TheDispatcherTakesEveryCommandOfTheTableAndNoOther) {
    StartupFacts facts;
    auto state = build_app_state(facts);
    // No engine answers at this path, so commands that need one get a failure instead of reaching
    // an engine that runs on the machine.
    state->engine_client.socket_path = "/nonexistent/velmir-test/engine.sock";
    test::CommandApp app(state);
    for (const CommandEntry& entry : kCommands) {
        // Compares addresses, so two entries of one name fail: the lookup gives one pointer for
        // that name, and it cannot equal both.
        EXPECT_EQ(find_command(entry.name), &entry);
        // From a window of its own, with every argument: answered, never left to the framework.
        nlohmann::json args = nlohmann::json::object();
        for (const ArgSpec& arg : entry.args) args[std::string(arg.name)] = "x";
        // The first window in the order of kAgentWindows that the entry grants. An entry that
        // grants none ends the test at the assertion, before the iterator is read.
        const auto window = std::find_if(kAgentWindows.begin(), kAgentWindows.end(),
                                         [&](AgentWindow w) { return entry.windows.contains(w); });
        ASSERT_NE(window, kAgentWindows.end()) << entry.name;
        const auto [taken, answer] =
            app.call(std::string(entry.name), std::string(window_label(*window)), args);
        EXPECT_TRUE(taken) << entry.name;
        // Either value of "ok" will do, since "x" is no sensible argument for many commands; what
        // counts is that the dispatcher wrote the answer.
        EXPECT_TRUE(answer.contains("ok")) << entry.name << ": " << answer;
        // The framework refuses a body that is missing in its own words only.
        if (entry.body == nullptr) {
            EXPECT_EQ(answer, (nlohmann::json{{"ok", false},
                                              {"error", shell_fw::not_found_text(entry.name)}}));
        }
    }
    // Near misses in length and case, the empty name and a name every script object knows: each
    // must come back as not taken.
    for (const char* name : {"app_infos", "App_info", "allow", "", "__proto__"}) {
        EXPECT_EQ(app.call(name, "main").first, false) << name;
    }
}

// The build's writer of the allow-list, run as the build runs it.
class AllowListWriter : public ::testing::Test {
  protected:
    // Gives back the program's exit status. The temporary stream closes at the end of its
    // statement, so the template is complete on disk before the program starts, and a second call
    // replaces the first template.
    int write(const std::string& template_text) {
        std::ofstream(folder_.join("index.js.in")) << template_text;
        return test::run_built_program("agent/src/velmir_isolation_allow_list",
                                       {folder_.join("index.js.in"), folder_.join("index.js")},
                                       {"ASAN_OPTIONS=detect_leaks=0"});
    }
    // An output that was never written reads as empty text.
    std::string written() {
        std::ifstream in(folder_.join("index.js"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // GoogleTest builds the fixture anew for each test, so no output of an earlier test lies here.
    velmir::test::TempFolder folder_;
};

TEST_F(AllowListWriter, TheMarkerLineBecomesTheTableAndNothingElseChanges) {
    ASSERT_EQ(write("before\n  // @COMMANDS@\nafter\n"), 0);
    const std::string text = written();
    ASSERT_TRUE(text.starts_with("before\n"));
    ASSERT_TRUE(text.ends_with("\nafter\n"));
    EXPECT_EQ(allow_list_of(text), table_as_listed());
    // One line end each for "before" and "after", plus one for each command: a table of 32 gives
    // 34. The marker's own line is gone, not kept beside the entries.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + static_cast<long>(kCommands.size()));
}

TEST_F(AllowListWriter, ATemplateWithoutExactlyOneMarkerLineIsRefused) {
    for (const std::string text : {"no marker\n", "// @COMMANDS@\n// @COMMANDS@\n",
                                   "the marker without its line end // @COMMANDS@"}) {
        EXPECT_EQ(write(text), 1) << text;
        // A refusal must leave no output behind. The folder is shared by the three rounds, so a
        // file from an earlier round would fail here too.
        EXPECT_FALSE(std::filesystem::exists(folder_.join("index.js"))) << text;
    }
}

}  // namespace
}  // namespace velmir::agent::commands
