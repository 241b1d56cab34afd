// The permission table against the table of who may call what, and against the isolation hook's
// allow-list: both gates must name the same 32 commands.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app_context.hpp"
#include "commands/dispatcher.hpp"

namespace velmir::agent::commands {
namespace {

// Written out by hand instead of taken from kAgentWindows, so a label renamed in the program fails
// here and does not change the expectation with it.
const std::vector<std::string> kWindows = {"main", "tools", "dock", "assist"};

// command -> windows granted, as the product's permission table lists them.
const std::vector<std::pair<std::string, std::set<std::string>>> kExpected = {
    {"app_info", {"main"}},
    {"assist_action", {"assist"}},
    {"assist_prefs", {"main"}},
    {"assist_set", {"main"}},
    {"assist_unblock", {"main"}},
    {"assist_wait", {"assist"}},
    {"create_identity", {"main"}},
    {"decrypt_text", {"main", "tools"}},
    {"diagnose", {"main"}},
    {"dock_action", {"dock"}},
    {"dock_wait", {"dock"}},
    {"encrypt_text", {"main", "tools"}},
    {"file_browse", {"main", "tools"}},
    {"file_cancel", {"main", "tools"}},
    {"file_dropped", {"main", "tools"}},
    {"file_intake", {"tools"}},
    {"file_progress", {"main", "tools"}},
    {"file_reveal", {"main", "tools"}},
    {"file_run", {"main", "tools"}},
    {"get_status", {"main"}},
    {"login", {"main"}},
    {"logout", {"main"}},
    {"open_link", {"main"}},
    {"register_device", {"main"}},
    {"reset_identity", {"main"}},
    {"session_info", {"main", "tools"}},
    {"social_cancel", {"main"}},
    {"social_link", {"main"}},
    {"social_login", {"main"}},
    {"social_open", {"main"}},
    {"tools_action", {"tools"}},
    {"workspace", {"main", "tools"}},
};

TEST(CommandPermissions, EveryCommandIsGrantedToExactlyItsWindows) {
    const auto acl = command_window_acl();
    // The loop below walks only the expected commands, so this count is what notices a grant for a
    // command that is not among them.
    ASSERT_EQ(acl.grants.size(), 32u);
    for (const auto& [command, windows] : kExpected) {
        for (const std::string& window : kWindows) {
            EXPECT_EQ(acl.allows(command, window, true), windows.count(window) == 1)
                << command << " from " << window;
            // The same question with the last argument false must be refused even where the window
            // is granted the command.
            EXPECT_FALSE(acl.allows(command, window, false)) << command << " from a foreign page";
        }
    }
}

// The totals check the list written above, not the program's table: tools has 12, the ten commands
// it shares with main plus file_intake and tools_action. The refusals after them do ask the
// program's table.
TEST(CommandPermissions, WindowCountsAndNearMissesOfLabelsAndNames) {
    const auto acl = command_window_acl();
    std::map<std::string, int> per_window;
    for (const auto& [command, windows] : kExpected) {
        for (const std::string& window : windows) ++per_window[window];
    }
    EXPECT_EQ(per_window["main"], 26);
    EXPECT_EQ(per_window["tools"], 12);
    EXPECT_EQ(per_window["assist"], 2);
    EXPECT_EQ(per_window["dock"], 2);
    // Main and tools may both call encrypt_text, so a refusal here can come only from the label:
    // labels must match whole, in case and without spaces.
    for (const char* label : {"Main", "main2", "tool", " tools", "MAIN"}) {
        EXPECT_FALSE(acl.allows("encrypt_text", label, true)) << label;
    }
    // Here the window is a real one and the name is what is wrong.
    for (const char* command :
         {"constructor", "toString", "Encrypt_text", "plugin:window|close", "encrypt-text", ""}) {
        EXPECT_FALSE(acl.allows(command, "main", true)) << command;
    }
}

TEST(CommandPermissions, TheIsolationHookListsTheSameCommands) {
    // The frame's page as the program serves it, with the hook inline.
    const auto page = shell_fw::read_asset(isolation_asset_table(), "/index.html");
    ASSERT_TRUE(page);
    const std::string& hook = *page;
    // Stops at the opening bracket of the arguments, as only names matter here. A name with a
    // digit or a capital would not match and would show up as missing from the hook.
    const std::regex entry(R"(\['([a-z_]+)', \[)");
    std::set<std::string> listed;
    for (auto it = std::sregex_iterator(hook.begin(), hook.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // A set drops order and repeats, so this compares only which commands are named; the
        // command table's own test is the one that holds the order.
        listed.insert((*it)[1]);
    }
    std::set<std::string> granted;
    // The loop names the data member directly, which keeps a table returned by value alive until
    // the loop ends.
    for (const auto& grant : command_window_acl().grants) granted.emplace(grant.command);
    EXPECT_EQ(listed, granted);
}

}  // namespace
}  // namespace velmir::agent::commands
