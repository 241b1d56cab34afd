// Drops, launches and the file dialog against stand-in windows: which window is asked to show the
// file, and what becomes the pending file.
#include "file/file_drop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/file_browse.hpp"
#include "file/file_choice.hpp"
#include "file/file_intake.hpp"
#include "shell-fw/app_origin.hpp"
#include "temp_folder.hpp"
#include "window_events.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;
using DialogOutcome = Result<std::optional<fs::path>, shell_fw::FileDialogError>;

// Answers for the real windows without opening one: each request to show the file is logged in
// call order, and the dialog returns whatever the test has put in chosen. Left alone, chosen is a
// success holding no path, which is how a cancelled dialog reads; a failed dialog is an error in
// the same result.
class StandInWindows : public FileWindows {
  public:
    void show_in_main_window() override { shown.emplace_back("main"); }
    void show_in_tools_panel() override { shown.emplace_back("tools"); }
    void show_in_tools_panel_at_pointer() override { shown.emplace_back("tools at pointer"); }
    // The request is copied before answering, so a test can check its owner, title and folder
    // afterwards. The same answer is given again on later calls until the test replaces it.
    DialogOutcome choose_file(const shell_fw::OpenFileDialog& dialog) override {
        dialogs.push_back(dialog);
        return chosen;
    }

    std::vector<std::string> shown;
    std::vector<shell_fw::OpenFileDialog> dialogs;
    DialogOutcome chosen = std::optional<fs::path>{};
};

// The pending file as file_dropped tells it: its name, "refused:<code>", or "" for none.
std::string pending(FileState& state) {
    const auto snapshot = take_dropped_file_snapshot(state);
    // A refusal is the failed result and "no file" is a successful JSON null, so the error has to
    // be ruled out before the value is read.
    if (!snapshot) {
        return "refused:" + std::string(engine_client::command_error_text(snapshot.error().code));
    }
    // Null is tested first because looking up a key in a const JSON null throws.
    return snapshot->is_null() ? "" : (*snapshot)["name"].get<std::string>();
}

// The slash after the origin matters: it ends the host name, where the ".example.org/" row below
// continues it into another host with the same beginning.
std::string own_page() {
    return std::string(shell_fw::kAppOrigin) + "/index.html";
}

// Each row sends one page message through on_file_drop_message and checks three results: the
// window asked to show, the pending file, and what the tools panel is told. A message from another
// origin or with another text must leave all three empty.
TEST(FileDrop, TheOwnPagesDropBecomesThePendingFileInTheWindowItCameTo) {
    test::TempFolder folder;
    const std::string a = (folder.path() / "a.txt").string();
    const std::string b = (folder.path() / "b.txt").string();
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    const std::string drop(dom_event_name(DomEvent::FileDrop));
    struct Case {
        std::string what;
        shell_fw::WebMessage message;
        // Chooses the window: false expects "main", true expects "tools", even when the drop is
        // refused or a run is going.
        bool notify_tools = false;
        bool run_going = false;
        std::vector<std::string> shown;
        // Empty both for an ignored message and for a file turned away during a run; shown and
        // not_taken tell the two apart.
        std::string pending;
        std::vector<std::string> not_taken;
        // Named by the panel with their refusal, as "<name>:<code>".
        std::vector<std::string> refused = {};
    };
    // A message lists the page's address, its text, the local paths and then the addresses that
    // are no local path. Only the paths count towards the one file allowed: {a} beside a web
    // address is one path and gives "a.txt", {a, b} is two and gives "refused:not_a_file", and an
    // sftp address alone leaves none, with the same refusal.
    const std::vector<Case> cases = {
        {"another origin", {"https://example.org/", drop, {a}, {}}, false, false, {}, "", {}},
        {"an origin that only begins as the app's",
         {std::string(shell_fw::kAppOrigin) + ".example.org/", drop, {a}, {}},
         false,
         false,
         {},
         "",
         {}},
        {"another message", {own_page(), "hello", {a}, {}}, false, false, {}, "", {}},
        {"on the main window", {own_page(), drop, {a}, {}}, false, false, {"main"}, "a.txt", {}},
        {"on the Dock", {own_page(), drop, {a}, {}}, true, false, {"tools"}, "a.txt", {}},
        {"two files",
         {own_page(), drop, {a, b}, {}},
         false,
         false,
         {"main"},
         "refused:not_a_file",
         {}},
        // What names no file here is skipped: the file beside it is taken, and a drop left with
        // none is refused as one that holds no file.
        {"another computer's",
         {own_page(), drop, {}, {"sftp://host/c.txt"}},
         false,
         false,
         {"main"},
         "refused:not_a_file",
         {}},
        {"a web address beside a file",
         {own_page(), drop, {a}, {"https://example.org/page.html"}},
         false,
         false,
         {"main"},
         "a.txt",
         {}},
        {"a web address beside a file, on the Dock",
         {own_page(), drop, {a}, {"https://example.org/page.html", "sftp://host/c.txt"}},
         true,
         false,
         {"tools"},
         "a.txt",
         {}},
        {"another computer's, on the Dock",
         {own_page(), drop, {}, {"sftp://host/c.txt"}},
         true,
         false,
         {"tools"},
         "refused:not_a_file",
         {},
         {"c.txt:not_a_file"}},
        {"a folder, on the Dock",
         {own_page(), drop, {folder.path().string()}, {}},
         true,
         false,
         {"tools"},
         "refused:not_a_file",
         {},
         {folder.path().filename().string() + ":not_a_file"}},
        {"a web address beside a file, on the Dock while a run goes on",
         {own_page(), drop, {a}, {"https://example.org/page.html"}},
         true,
         true,
         {"tools"},
         "",
         {"a.txt"}},
        // The panel protects one file at a time: the file is named, not taken.
        {"on the Dock while a run goes on",
         {own_page(), drop, {a}, {}},
         true,
         true,
         {"tools"},
         "",
         {"a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileState state;
        // Set before the message is handled, since the flag alone stands for a run here; no job is
        // started.
        state.job.running.store(c.run_going);
        StandInWindows windows;
        on_file_drop_message(state, windows, c.notify_tools, c.message);
        EXPECT_EQ(windows.shown, c.shown);
        EXPECT_EQ(pending(state), c.pending);
        // The panel's lists are filled by drops on the Dock only: "two files" on the main window
        // is refused as the pending file, yet both lists stay empty.
        const auto intake = take_tools_intake(state);
        // Converting the vector makes an empty expectation the JSON array [], which differs from
        // null.
        EXPECT_EQ(intake["not_taken"], nlohmann::ordered_json(c.not_taken));
        std::vector<std::string> refused;
        for (const auto& file : intake["refused"]) {
            refused.push_back(file["name"].get<std::string>() + ":" +
                              file["code"].get<std::string>());
        }
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(FileDrop, AFileALaunchNamesShowsInThePanelAtThePointer) {
    test::TempFolder folder;
    const std::string a = (folder.path() / "a.txt").string();
    std::ofstream(a) << "a";
    FileState state;
    StandInWindows windows;
    // With no "--file" the call returns false and asks for no window, so the list checked further
    // down holds the second launch's request alone.
    EXPECT_FALSE(open_file_from_command_line(state, windows, {"agent", "--diagnose"}, "/"));
    EXPECT_TRUE(windows.shown.empty());
    // The relative name is resolved against the folder passed in, not the test's working
    // directory; with "/" it would mean "/a.txt".
    EXPECT_TRUE(open_file_from_command_line(state, windows, {"agent", "--file", "a.txt"},
                                            folder.path().string()));
    EXPECT_EQ(windows.shown, std::vector<std::string>{"tools at pointer"});
    EXPECT_EQ(pending(state), "a.txt");
}

// The steps share one state and one set of windows, so their order matters: the count of dialogs
// and the remembered folder build on the calls before.
TEST(FileDrop, TheDialogBelongsToTheWindowThatAskedAndItsChoiceIsThePendingFile) {
    test::TempFolder folder;
    const fs::path a = folder.path() / "a.velmir";
    // The file has both the ".velmir" ending and these first bytes, so the decrypt flag expected
    // below does not show which of them decides it.
    std::ofstream(a, std::ios::binary) << std::string("VELMIRF\x01", 8);
    FileState state;
    StandInWindows windows;

    // The mode is matched with its case: "Decrypt" is bad input and is turned away before a dialog
    // opens, while "decrypt" is accepted next.
    auto refused = browse_for_file(state, windows, "tools", "Decrypt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, engine_client::AgentErrorCode::bad_input);
    EXPECT_TRUE(windows.dialogs.empty());

    // Nothing has been put in chosen yet, so the dialog counts as cancelled: a success with a null
    // value, not an error.
    auto cancelled = browse_for_file(state, windows, "tools", "decrypt");
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->is_null());
    ASSERT_EQ(windows.dialogs.size(), 1U);
    EXPECT_EQ(windows.dialogs[0].owner, "tools");
    EXPECT_EQ(windows.dialogs[0].title, "Choose a .velmir file to decrypt");

    windows.chosen = std::optional<fs::path>(a);
    // No mode gives the encrypting title, but the answer's decrypt flag follows the file picked,
    // so it is true here.
    auto chosen = browse_for_file(state, windows, "main", std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)["name"], "a.velmir");
    EXPECT_EQ((*chosen)["decrypt"], true);
    EXPECT_EQ(windows.dialogs.back().owner, "main");
    EXPECT_EQ(windows.dialogs.back().title, "Choose a file to encrypt");
    // The next dialog opens in the folder of the file taken.
    static_cast<void>(browse_for_file(state, windows, "main", std::nullopt));
    EXPECT_EQ(windows.dialogs.back().folder, folder.path());

    // Both codes are wrapped in CommandErrorCode because they come from different enums, and the
    // braced list needs pairs of one type.
    for (const auto& [error, code] :
         {std::pair{shell_fw::FileDialogError::Failed,
                    engine_client::CommandErrorCode(engine_client::AgentErrorCode::file_io)},
          std::pair{shell_fw::FileDialogError::NotRunning,
                    engine_client::CommandErrorCode(ipc_proto::ErrorCode::internal)}}) {
        // The error replaces the path chosen earlier. The state still remembers that file, so the
        // call must report the failure and not answer with the old choice.
        windows.chosen = error;
        auto failed = browse_for_file(state, windows, "main", std::nullopt);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, code);
    }
}

}  // namespace
}  // namespace velmir::agent::file
