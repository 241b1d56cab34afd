// Files that come to the tools panel from launches: what a "--file" value names, the one file the
// panel takes, and every other one kept by name for the panel to tell the person.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "app_state.hpp"
#include "file/file_choice.hpp"
#include "file/file_intake.hpp"
#include "file/launch_file.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;
using engine_client::CommandError;
using nlohmann::ordered_json;

constexpr std::string_view kGroup = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// What launch_file gives, as one text: "path:<path>", "refused:<code>" or "none".
std::string outcome(std::string_view value) {
    const auto file = launch_file(value);
    if (!file) return "none";
    if (const auto* path = std::get_if<fs::path>(&*file)) return "path:" + path->string();
    return "refused:" +
           std::string(engine_client::command_error_text(std::get<CommandError>(*file).code));
}

TEST(FileIntake, ALaunchValueIsAPathHereARefusedPlaceElsewhereOrNothing) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/f/a b.txt", "path:/f/a b.txt"},
        {"file:///f/dir%0A/end%0A", "path:/f/dir\n/end\n"},
        {"file:///f/50%25%20%22q%22%20$(id).txt", "path:/f/50% \"q\" $(id).txt"},
        {"file:///f/%FF.txt", "path:/f/\xFF.txt"},
        {"file://localhost/f/x", "path:/f/x"},
        {"FILE:///f/x", "path:/f/x"},
        // Another computer's file, or any place that is no file of this one: refused by name.
        {"file://elsewhere/f/x", "refused:not_local_file"},
        {"sftp://ada@host/home/ada/report.pdf", "refused:not_local_file"},
        {"smb://server/share/x", "refused:not_local_file"},
        {"trash:///x", "refused:not_local_file"},
        // Not a file handed over at all.
        {"file:///a%2", "none"},
        {"file:relative", "none"},
        {"relative/a.pdf", "none"},
        {"a:b.txt", "none"},
        {"-:/x", "none"},
        {"", "none"},
    };
    for (const auto& [value, expected] : rows) EXPECT_EQ(outcome(value), expected) << value;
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
    ordered_json intake() { return take_tools_intake(state_); }
    std::string pending_name() {
        const auto snapshot = take_dropped_file_snapshot(state_);
        if (!snapshot)
            return "refused:" +
                   std::string(engine_client::command_error_text(snapshot.error().code));
        return snapshot->is_null() ? "" : (*snapshot)["name"].get<std::string>();
    }
    std::optional<std::string> start_for() {
        return state_.file.start_for.with([](auto& group) { return group; });
    }

    test::TempFolder folder_;
    AppState state_;
};

TEST_F(ToolsIntakeTest, ALaunchOfSeveralFilesHandsTheFirstAndNamesTheOthers) {
    const std::string a = file("a.pdf");
    file("b%.txt");
    const std::string b = "file://" + folder_.path().string() + "/b%25.txt";
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", a, "--file", b, "--group",
                                             std::string(kGroup), "--file", "sftp://host/c.doc"}));
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":["b%.txt","c.doc"],"more":0})");
    // Named once; the file is still new until a page fetched it.
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":[],"more":0})");
    EXPECT_EQ(start_for(), std::string(kGroup));
    EXPECT_EQ(pending_name(), "a.pdf");
    EXPECT_EQ(intake()["new_file"], false);
}

// While a run is under way, or before the panel's page fetched the file that came before, a
// launch's file is not taken: the pending file and its group stay as they are.
TEST_F(ToolsIntakeTest, AFileThatComesWhileThePanelIsBusyIsNamedNotTaken) {
    const std::string a = file("a.pdf");
    const std::string b = file("b.pdf");
    const std::string c = file("c.pdf");
    ASSERT_TRUE(
        take_file_arguments(state_, {"agent", "--file", a, "--group", std::string(kGroup)}));
    // Not fetched yet: b would take a's place unseen.
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", b}));
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":["b.pdf"],"more":0})");
    EXPECT_EQ(start_for(), std::string(kGroup));
    EXPECT_EQ(pending_name(), "a.pdf");

    // A run of a is under way.
    state_.file.job.running.store(true);
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", c, "--file", b}));
    EXPECT_EQ(intake().dump(), R"({"new_file":false,"not_taken":["c.pdf","b.pdf"],"more":0})");
    EXPECT_EQ(pending_name(), "a.pdf");

    // Free again: the next file is taken in a's place.
    state_.file.job.running.store(false);
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", c}));
    EXPECT_EQ(intake().dump(), R"({"new_file":true,"not_taken":[],"more":0})");
    EXPECT_EQ(pending_name(), "c.pdf");
    EXPECT_EQ(start_for(), std::nullopt);
}

// A refusal (a missing file, another computer's) is what the panel shows for that launch: it too
// is not replaced unseen.
TEST_F(ToolsIntakeTest, ARefusalHoldsThePanelUntilItIsFetched) {
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", "sftp://host/x.pdf"}));
    ASSERT_TRUE(take_file_arguments(state_, {"agent", "--file", file("a.pdf")}));
    EXPECT_EQ(intake()["not_taken"], ordered_json::array({"a.pdf"}));
    EXPECT_EQ(pending_name(), "refused:not_local_file");
    ASSERT_TRUE(
        take_file_arguments(state_, {"agent", "--file", (folder_.path() / "gone.pdf").string()}));
    EXPECT_EQ(pending_name(), "refused:file_io");
}

TEST_F(ToolsIntakeTest, NamesBeyondTheKeptOnesAreCounted) {
    std::vector<std::string> arguments = {"agent", "--file", file("first.pdf")};
    for (int n = 0; n < 24; ++n) {
        arguments.insert(arguments.end(), {"--file", "/f/" + std::to_string(n) + ".pdf"});
    }
    ASSERT_TRUE(take_file_arguments(state_, arguments));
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
        launches.emplace_back([&, path] {
            take_file_arguments(state_, {"agent", "--file", path});
        });
    }
    for (std::thread& launch : launches) launch.join();
    const ordered_json answer = intake();
    ASSERT_EQ(answer["not_taken"].size(), kLaunches - 1U) << answer.dump();
    const std::string taken = pending_name();
    std::set<std::string> all(answer["not_taken"].begin(), answer["not_taken"].end());
    all.insert(taken);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kLaunches)) << answer.dump();
}

}  // namespace
}  // namespace velmir::agent::file
