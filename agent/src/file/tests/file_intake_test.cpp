// Files that come to the tools panel from launches: what a "--file" value names, the one file the
// panel takes, and every other one kept by name for the panel to tell the person.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "file/file_choice.hpp"
#include "file/file_intake.hpp"
#include "file/launch_arguments.hpp"
#include "file/launch_file.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;
using engine_client::CommandError;
using nlohmann::ordered_json;

constexpr std::string_view kGroup = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// What a launch value names, as one text: "path:<path>" or "refused:<code>".
std::string outcome(const std::variant<fs::path, CommandError>& file) {
    if (const auto* path = std::get_if<fs::path>(&file)) return "path:" + path->string();
    return "refused:" +
           std::string(engine_client::command_error_text(std::get<CommandError>(file).code));
}

TEST(FileIntake, ALaunchValueIsAPathHereOrARefusal) {
    struct Row {
        std::string value;
        std::string folder;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"/f/a b.txt", "/w", "path:/f/a b.txt"},
        {"file:///f/dir%0A/end%0A", "/w", "path:/f/dir\n/end\n"},
        {"file:///f/50%25%20%22q%22%20$(id).txt", "/w", "path:/f/50% \"q\" $(id).txt"},
        {"file:///f/%FF.txt", "/w", "path:/f/\xFF.txt"},
        {"file:///f/caf%E9%20latin1.txt", "/w", "path:/f/caf\xE9 latin1.txt"},
        {"file://localhost/f/x", "/w", "path:/f/x"},
        {"FILE:///f/x", "/w", "path:/f/x"},
        // A name typed in a terminal: in the folder the launch was made in.
        {"relative/a.pdf", "/w", "path:/w/relative/a.pdf"},
        {"a.pdf", "/", "path:/a.pdf"},
        {"../up.pdf", "/w/in", "path:/w/in/../up.pdf"},
        {"a:b.txt", "/w", "path:/w/a:b.txt"},
        {"file:relative", "/w", "path:/w/file:relative"},
        {"-:/x", "/w", "path:/w/-:/x"},
        {"\xE9t\xE9.txt", "/w/\xFF", "path:/w/\xFF/\xE9t\xE9.txt"},
        // Another computer's file, or any place that is no file of this one.
        {"file://elsewhere/f/x", "/w", "refused:not_a_file"},
        {"sftp://ada@host/home/ada/report.pdf", "/w", "refused:not_a_file"},
        {"smb://server/share/x", "/w", "refused:not_a_file"},
        {"trash:///x", "/w", "refused:not_a_file"},
        // Values that name no file: refused, never taken for another.
        {"file:///a%2", "/w", "refused:bad_input"},
        {"file:///bad%zz", "/w", "refused:bad_input"},
        {"file:///a%00b", "/w", "refused:bad_input"},
        {"file:///a%2Fb", "/w", "refused:bad_input"},
        {"file://elsewhere/a%2", "/w", "refused:bad_input"},
        {"", "/w", "refused:bad_input"},
        {std::string("/f/a\0b", 6), "/w", "refused:bad_input"},
        {"relative/a.pdf", "", "refused:bad_input"},
        {"relative/a.pdf", "w", "refused:bad_input"},
        {"relative/a.pdf", std::string("/w\0x", 4), "refused:bad_input"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(outcome(launch_file(row.value, row.folder)), row.expected)
            << row.value << " in " << row.folder;
    }
}

// A launch's whole command line: each value of each "--file" (several after one flag, as a
// desktop entry's %U gives them), and the group.
TEST(FileIntake, ALaunchNamesEveryValueOfEveryFileFlag) {
    const std::string group(kGroup);
    struct Row {
        std::vector<std::string> arguments;
        std::string folder;
        // "<name>=<outcome>" for each value, then "group:<group>" when there is one; "none" when
        // the command line names no file.
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {{"--file", "/f/u1", "file:///f/u%202", "sftp://h/u3"},
         "/w",
         {"u1=path:/f/u1", "u 2=path:/f/u 2", "u3=refused:not_a_file"}},
        {{"--file", "relative.txt", "--file", "a", "--file", "b"},
         "/w",
         {"relative.txt=path:/w/relative.txt", "a=path:/w/a", "b=path:/w/b"}},
        {{"--file", "relative.txt", "--file", "/f/a"},
         "",
         {"relative.txt=refused:bad_input", "a=path:/f/a"}},
        // The values end at the next switch, known or not.
        {{"--file", "/f/a", "--group", group, "/f/stray", "--file", "/f/b", "--diagnose", "/f/c"},
         "/w",
         {"a=path:/f/a", "b=path:/f/b", "group:" + group}},
        {{"--file", "/f/a", "--new-window", "/f/b"}, "/w", {"a=path:/f/a"}},
        {{"--file", "./--x"}, "/w", {"--x=path:/w/./--x"}},
        {{"--file", "", "/f/a"}, "/w", {"=refused:bad_input", "a=path:/f/a"}},
        {{"--group", group, "--file", "/f/a"}, "/w", {"a=path:/f/a", "group:" + group}},
        // A malformed or missing group refuses every file: none is protected for a group the
        // person did not mean.
        {{"--file", "/f/a", "b", "--group", "finance"},
         "/w",
         {"a=refused:bad_input", "b=refused:bad_input"}},
        {{"--file", "/f/a", "--group", group.substr(1)}, "/w", {"a=refused:bad_input"}},
        {{"--file", "/f/a", "--group"}, "/w", {"a=refused:bad_input"}},
        {{"--group", "--file", "/f/a"}, "/w", {"a=refused:bad_input"}},
        // No file named.
        {{"--file"}, "/w", {"none"}},
        {{"--file", "--group", group}, "/w", {"none"}},
        {{"--diagnose"}, "/w", {"none"}},
        {{"/f/a"}, "/w", {"none"}},
        {{}, "/w", {"none"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> arguments{"--file"};  // the program's path is not read
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto launch = launch_files(arguments, row.folder);
        std::vector<std::string> got;
        if (!launch) got.push_back("none");
        for (const auto& value : launch ? launch->files : std::vector<LaunchFileValue>{})
            got.push_back(value.name + "=" + outcome(value.file));
        if (launch && launch->group) got.push_back("group:" + *launch->group);
        std::string line;
        for (const auto& argument : row.arguments) line += argument + " ";
        EXPECT_EQ(got, row.expected) << line;
    }
    EXPECT_FALSE(launch_files({}, "/w"));
}

TEST(FileIntake, TheNameShownIsTheLastComponentDecoded) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/f/a b.txt", "a b.txt"},
        {"/f/dir/", "dir"},
        {"file:///f/dir%0A/end%0A", "end\n"},
        {"file:///f/%FF.txt", "\xEF\xBF\xBD.txt"},
        {"file:///f/50%25.txt", "50%.txt"},
        {"sftp://host/dir/report.pdf?x=1#top", "report.pdf"},
        {"https://example.org/a%2Fb", "a/b"},
        {"sftp://host", "sftp://host"},
        {"file:///f/bad%zz", "bad%zz"},
        {"/", "/"},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(launch_file_name(value), expected) << value;
}

class ToolsIntakeTest : public ::testing::Test {
  protected:
    std::string file(const std::string& name) {
        const fs::path path = folder_.path() / name;
        std::ofstream(path) << name;
        return path.string();
    }
    // A launch made in the test's folder.
    bool launch(const std::vector<std::string>& arguments) {
        return take_file_arguments(state_, arguments, folder_.path().string());
    }
    ordered_json intake() { return take_tools_intake(state_); }
    // The refused names of an intake answer, as "<name>:<code>".
    static std::vector<std::string> refused(const ordered_json& answer) {
        std::vector<std::string> out;
        for (const auto& entry : answer["refused"]) {
            out.push_back(entry["name"].get<std::string>() + ":" +
                          entry["code"].get<std::string>());
            EXPECT_EQ(entry["message"], std::string(engine_client::command_error_message(
                                            *engine_client::command_error_code_from_text(
                                                entry["code"].get<std::string>()))));
        }
        return out;
    }
    std::string pending_name() {
        const auto snapshot = take_dropped_file_snapshot(state_);
        if (!snapshot)
            return "refused:" +
                   std::string(engine_client::command_error_text(snapshot.error().code));
        return snapshot->is_null() ? "" : (*snapshot)["name"].get<std::string>();
    }
    std::optional<std::string> start_for() {
        return state_.start_for.with([](auto& group) { return group; });
    }

    test::TempFolder folder_;
    FileState state_;
};

TEST_F(ToolsIntakeTest, ALaunchOfSeveralFilesHandsTheFirstAndNamesTheOthers) {
    const std::string a = file("a.pdf");
    file("b%.txt");
    const std::string b = "file://" + folder_.path().string() + "/b%25.txt";
    ASSERT_TRUE(launch({"agent", "--file", a, "--file", b, "--group", std::string(kGroup), "--file",
                        "sftp://host/c.doc"}));
    const ordered_json answer = intake();
    EXPECT_EQ(answer["new_file"], true);
    EXPECT_EQ(answer["not_taken"], ordered_json::array({"b%.txt"}));
    // Another computer's file could not be taken even alone: named with its own reason.
    EXPECT_EQ(refused(answer), std::vector<std::string>{"c.doc:not_a_file"});
    // Named once; the file is still new until a page fetched it.
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":[],"more":0,"refused":[]})");
    EXPECT_EQ(start_for(), std::string(kGroup));
    EXPECT_EQ(pending_name(), "a.pdf");
    EXPECT_EQ(intake()["new_file"], false);
}

// Every file a launch names is taken or named: several values after one flag (a desktop entry's
// %U), names typed in a terminal (taken in the launch's folder), and values that name no file
// here, which are named with their reason while the first file that is here is taken.
TEST_F(ToolsIntakeTest, EveryFileALaunchNamesIsTakenOrNamedWithItsReason) {
    file("u1.txt");
    file("u2.txt");
    file("relative.txt");
    struct Row {
        std::vector<std::string> arguments;
        std::string pending;
        std::vector<std::string> not_taken;
        std::vector<std::string> refused;
    };
    const std::string here = "file://" + folder_.path().string();
    const std::vector<Row> rows = {
        {{"--file", here + "/u1.txt", here + "/u2.txt", "sftp://h/u3.txt"},
         "u1.txt",
         {"u2.txt"},
         {"u3.txt:not_a_file"}},
        {{"--file", "relative.txt", "--file", "u1.txt", "--file", "u2.txt"},
         "relative.txt",
         {"u1.txt", "u2.txt"},
         {}},
        // A first value that names no file does not take the others with it.
        {{"--file", "file:///bad%zz", here + "/u2.txt", "--file", "sftp://h/x.pdf", "u1.txt"},
         "u2.txt",
         {"u1.txt"},
         {"bad%zz:bad_input", "x.pdf:not_a_file"}},
        // Nothing here: all named, and the panel keeps what it had.
        {{"--file", "sftp://h/x.pdf", "file:///a%2"},
         "",
         {},
         {"x.pdf:not_a_file", "a%2:bad_input"}},
        {{"--file", "u1.txt", "--group", "finance"}, "", {}, {"u1.txt:bad_input"}},
        // A file that cannot be taken (a missing one) is named with its own reason, and the
        // next is offered in turn: no file is said to wait for one the panel does not have.
        {{"--file", "gone.txt", "u1.txt", "u2.txt"}, "u1.txt", {"u2.txt"}, {"gone.txt:file_io"}},
        {{"--file", "sftp://h/x.pdf", "gone.txt", "--file", "u2.txt"},
         "u2.txt",
         {},
         {"x.pdf:not_a_file", "gone.txt:file_io"}},
        // None can be taken: each is named with its reason, and the first one looked at is the
        // refusal the panel's page fetches, as for a launch of that file alone.
        {{"--file", "gone.txt", "gone 2.txt"},
         "refused:file_io",
         {},
         {"gone.txt:file_io", "gone 2.txt:file_io"}},
        {{"--file", "gone.txt"}, "refused:file_io", {}, {"gone.txt:file_io"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.at(1));
        std::vector<std::string> arguments{"agent"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        ASSERT_TRUE(launch(arguments));
        const ordered_json answer = intake();
        EXPECT_EQ(answer["new_file"], !row.pending.empty());
        EXPECT_EQ(answer["not_taken"].get<std::vector<std::string>>(), row.not_taken);
        EXPECT_EQ(refused(answer), row.refused);
        EXPECT_EQ(pending_name(), row.pending);
        state_.pending.with([](PendingFileSlot& slot) { slot = std::monostate{}; });
    }
}

// The file is the one in the launch's folder, byte for byte, whatever folder this process is in.
TEST_F(ToolsIntakeTest, ARelativeNameIsTakenInTheLaunchsFolder) {
    const fs::path inner = folder_.path() / "caf\xE9";
    fs::create_directory(inner);
    std::ofstream(inner / "n\xF6tes.txt") << "seven b";
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", "n\xF6tes.txt"}, inner.string()));
    const PendingFileSlot slot = state_.pending.with([](PendingFileSlot& kept) { return kept; });
    ASSERT_TRUE(std::holds_alternative<PendingFile>(slot));
    EXPECT_EQ(std::get<PendingFile>(slot).path, inner / "n\xF6tes.txt");
    EXPECT_EQ(std::get<PendingFile>(slot).size, 7U);
}

// A launch that comes while the panel has a file names its files as not taken, each with its own
// refusal where it has one; a missing file is not looked at then, the panel being busy anyway.
TEST_F(ToolsIntakeTest, ALaunchThatFindsThePanelBusyNamesEveryFile) {
    ASSERT_TRUE(launch({"agent", "--file", file("a.pdf")}));
    ASSERT_TRUE(launch({"agent", "--file", "gone.txt", file("b.pdf"), "sftp://h/c.pdf"}));
    const ordered_json answer = intake();
    EXPECT_EQ(answer["not_taken"], ordered_json::array({"gone.txt", "b.pdf"}));
    EXPECT_EQ(refused(answer), std::vector<std::string>{"c.pdf:not_a_file"});
    EXPECT_EQ(pending_name(), "a.pdf");
}

// While a run is under way, or before the panel's page fetched the file that came before, a
// launch's file is not taken: the pending file and its group stay as they are.
TEST_F(ToolsIntakeTest, AFileThatComesWhileThePanelIsBusyIsNamedNotTaken) {
    const std::string a = file("a.pdf");
    const std::string b = file("b.pdf");
    const std::string c = file("c.pdf");
    ASSERT_TRUE(launch({"agent", "--file", a, "--group", std::string(kGroup)}));
    // Not fetched yet: b would take a's place unseen.
    ASSERT_TRUE(launch({"agent", "--file", b}));
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":["b.pdf"],"more":0,"refused":[]})");
    EXPECT_EQ(start_for(), std::string(kGroup));
    EXPECT_EQ(pending_name(), "a.pdf");

    // A run of a is under way.
    state_.job.running.store(true);
    ASSERT_TRUE(launch({"agent", "--file", c, "--file", b}));
    EXPECT_EQ(intake().dump(),
              R"({"new_file":false,"not_taken":["c.pdf","b.pdf"],"more":0,"refused":[]})");
    EXPECT_EQ(pending_name(), "a.pdf");

    // Free again: the next file is taken in a's place.
    state_.job.running.store(false);
    ASSERT_TRUE(launch({"agent", "--file", c}));
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":[],"more":0,"refused":[]})");
    EXPECT_EQ(pending_name(), "c.pdf");
    EXPECT_EQ(start_for(), std::nullopt);
}

// A refusal found when the file is looked at (a missing file) is what the panel shows for that
// launch: it too is not replaced unseen. Another computer's file is refused as it comes, named
// with its reason, and leaves the panel free.
TEST_F(ToolsIntakeTest, ARefusalHoldsThePanelUntilItIsFetched) {
    ASSERT_TRUE(launch({"agent", "--file", (folder_.path() / "gone.pdf").string()}));
    ASSERT_TRUE(launch({"agent", "--file", file("a.pdf")}));
    EXPECT_EQ(intake()["not_taken"], ordered_json::array({"a.pdf"}));
    EXPECT_EQ(pending_name(), "refused:file_io");
    ASSERT_TRUE(launch({"agent", "--file", "sftp://host/x.pdf"}));
    EXPECT_EQ(refused(intake()), std::vector<std::string>{"x.pdf:not_a_file"});
    ASSERT_TRUE(launch({"agent", "--file", file("b.pdf")}));
    EXPECT_EQ(pending_name(), "b.pdf");
}

TEST_F(ToolsIntakeTest, NamesBeyondTheKeptOnesAreCounted) {
    std::vector<std::string> arguments = {"agent", "--file", file("first.pdf")};
    for (int n = 0; n < 24; ++n) {
        arguments.insert(arguments.end(), {"--file", "/f/" + std::to_string(n) + ".pdf"});
    }
    ASSERT_TRUE(launch(arguments));
    const ordered_json answer = intake();
    ASSERT_EQ(answer["not_taken"].size(), kNotTakenNamesKept);
    EXPECT_EQ(answer["not_taken"][0], "0.pdf");
    EXPECT_EQ(answer["not_taken"][19], "19.pdf");
    EXPECT_EQ(answer["more"], 4);
    EXPECT_EQ(intake()["more"], 0);
}

// Launches handed over at once: exactly one is taken, and every other is named.
TEST_F(ToolsIntakeTest, LaunchesAtOnceTakeOneFile) {
    constexpr int kLaunches = 8;
    std::vector<std::string> files;
    for (int n = 0; n < kLaunches; ++n) files.push_back(file(std::to_string(n) + ".pdf"));
    std::vector<std::thread> launches;
    for (const std::string& path : files) {
        launches.emplace_back([&, path] { launch({"agent", "--file", path}); });
    }
    for (std::thread& started : launches) started.join();
    const ordered_json answer = intake();
    ASSERT_EQ(answer["not_taken"].size(), kLaunches - 1U) << answer.dump();
    const std::string taken = pending_name();
    std::set<std::string> all(answer["not_taken"].begin(), answer["not_taken"].end());
    all.insert(taken);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kLaunches)) << answer.dump();
}

}  // namespace
}  // namespace velmir::agent::file
