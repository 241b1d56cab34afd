// The file manager's verbs: which groups get one and with what label, and the files as the
// desktop's own library reads and starts them (python3-gi), with a recording program standing at
// the agent's path.
#include "workspace/file_manager_verbs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_folder.hpp"

namespace velmir::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGroup = "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string group_id(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The standard output of a command run through the shell.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

TEST(FileManagerVerbLabels, ControlsGoTheLabelIsCutThenAmpersandsDouble) {
    struct Row {
        std::string group;
        std::string project;
        std::string label;
    };
    const std::string seventy(70, 'x');
    const std::vector<Row> rows = {
        {"Finance", "Acme", "Finance (Acme)"},
        {"Tab\there", "Line\nbreak\r", "Tabhere (Linebreak)"},
        {"C1\xC2\x85"
         "del\x7F",
         "p", "C1del (p)"},
        {seventy, "p", std::string(60, 'x')},
        {"R&D", "A&B", "R&&D (A&&B)"},
        // 60 scalar values, not bytes; the doubling may pass 60.
        {std::string(30, '&'), std::string(40, 'z'),
         std::string(60, '&') + " (" + std::string(28, 'z')},
        {"Grüße 🙂", "日本", "Grüße 🙂 (日本)"},
        {"", "", " ()"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(verb_label(row.group, row.project), row.label) << row.group;
    }
}

TEST(FileManagerVerbLabels, OnlyApprovedOrUnknownGroupsWithAGroupIdQualifyTwentyAtMost) {
    WorkspaceReply workspace;
    WorkspaceProject first{"p1", "One", "", {}};
    first.groups = {
        {std::string(kGroup), "Approved", "", "APPROVED"},
        {group_id(1), "Pending", "", "PENDING"},
        {group_id(2), "Unknown", "", std::nullopt},
        {"5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "Capitals", "", "APPROVED"},
        {std::string(kGroup.substr(1)), "Short", "", "APPROVED"},
        {group_id(3), "Lower case status", "", "approved"},
    };
    workspace.projects.push_back(first);
    auto verbs = file_manager_verbs_of(workspace);
    ASSERT_EQ(verbs.size(), 3U);
    EXPECT_EQ(verbs[0], (FileManagerVerb{"Approved (One)", std::string(kGroup)}));
    EXPECT_EQ(verbs[1], (FileManagerVerb{"Unknown (One)", group_id(2)}));
    EXPECT_EQ(verbs[2].group_id, "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

    // 21 qualifying groups over two projects: the first 20 in project then group order.
    WorkspaceReply many;
    for (int p = 0; p < 2; ++p) {
        WorkspaceProject project{"p" + std::to_string(p), "P" + std::to_string(p), "", {}};
        for (int g = 0; g < 11 - p; ++g) {
            project.groups.push_back(
                {group_id(p * 100 + g), "G" + std::to_string(g), "", "APPROVED"});
        }
        many.projects.push_back(project);
    }
    verbs = file_manager_verbs_of(many);
    ASSERT_EQ(verbs.size(), kMaxFileManagerVerbs);
    EXPECT_EQ(verbs.front().group_id, group_id(0));
    EXPECT_EQ(verbs.back().group_id, group_id(108));
}

class FileManagerVerbFiles : public ::testing::Test {
  protected:
    FileManagerVerbFiles() {
        // The agent's folder holds a blank, quotation marks and a "$" in its name: each has its
        // own quoting rule in an Exec line.
        const std::string program_folder = folder_.join("my \"agent's\" $HOME");
        std::filesystem::create_directories(program_folder);
        program_ = program_folder + "/velmir-agent";
        std::ofstream script(program_);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
               << shell_quoted(folder_.join("recorded.txt")) << "\n";
        script.close();
        ::chmod(program_.c_str(), 0755);
        menus_ = folder_.join("data/kio/servicemenus");
    }

    FileManagerVerbs verbs_for_test() {
        return FileManagerVerbs([this] { return VerbPlace{menus_, program_}; });
    }
    std::string menu(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "/velmir-g%02d.desktop", n);
        return menus_ + name;
    }
    static bool exists(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    test::TempFolder folder_;
    std::string program_;
    std::string menus_;
};

TEST_F(FileManagerVerbFiles, TheDesktopLibraryShowsTheLabelAndStartsTheAgentOnTheFile) {
    auto verbs = verbs_for_test();
    verbs.write({{"R&&D (Acme \\ \"Labs\")", std::string(kGroup)},
                 {" Leading (x)", "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}});
    const std::string chosen = folder_.join("my report \"final\" 'v2'.txt");
    std::ofstream(chosen) << "x";

    struct Row {
        int number;
        std::string label;
        std::string group;
    };
    for (const Row& row :
         std::vector<Row>{{1, "R&&D (Acme \\ \"Labs\")", std::string(kGroup)},
                          {2, " Leading (x)", "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}}) {
        struct stat info {};
        ASSERT_EQ(::stat(menu(row.number).c_str(), &info), 0) << menu(row.number);
        EXPECT_EQ(info.st_mode & 07777, 0755U);
        std::filesystem::remove(folder_.join("recorded.txt"));
        const std::string shown =
            output_of("/usr/bin/python3 " + shell_quoted(VELMIR_GIO_LAUNCH_SCRIPT) + " " +
                      shell_quoted(menu(row.number)) + " " + shell_quoted(chosen));
        const auto answer = nlohmann::json::parse(shown, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << shown << read_file(menu(row.number));
        EXPECT_EQ(answer["label"], row.label);
        EXPECT_EQ(answer["exec_same"], true);
        EXPECT_EQ(answer["actions"], nlohmann::json::array({"encrypt"}));
        // The library starts the program without waiting for it.
        std::string recorded;
        for (int i = 0; i < 200 && recorded.empty(); ++i) {
            std::this_thread::sleep_for(25ms);
            recorded = read_file(folder_.join("recorded.txt"));
        }
        EXPECT_EQ(recorded, "--file\n" + chosen + "\n--group\n" + row.group + "\n")
            << read_file(menu(row.number));
    }
    // Nothing but the two files: no temporary left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(menus_)) ++files;
    EXPECT_EQ(files, 2U);
}

TEST_F(FileManagerVerbFiles, AnUnchangedListTouchesNothingAndOnlyTheAgentsNamesAreRemoved) {
    std::filesystem::create_directories(menus_);
    // Files of others, and the agent's own from an earlier run beyond the new list.
    std::ofstream(menus_ + "/other.desktop") << "[Desktop Entry]\n";
    std::ofstream(menus_ + "/velmir-g21.desktop") << "not ours\n";
    std::ofstream(menus_ + "/velmir-g1.desktop") << "not ours\n";
    std::ofstream(menu(7)) << "stale\n";

    std::vector<FileManagerVerb> list;
    for (int n = 0; n < 3; ++n) list.push_back({"G" + std::to_string(n) + " (P)", group_id(n)});
    auto verbs = verbs_for_test();
    verbs.write(list);
    EXPECT_TRUE(exists(menu(3)));
    EXPECT_FALSE(exists(menu(7)));

    struct stat before {};
    ASSERT_EQ(::stat(menu(1).c_str(), &before), 0);
    verbs.write(list);
    struct stat after {};
    ASSERT_EQ(::stat(menu(1).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

    // A new process (a new instance) always writes, even the same list.
    auto again = verbs_for_test();
    again.write(list);
    ASSERT_EQ(::stat(menu(1).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);

    // A shorter list takes the rest away; sign-out takes every one, and again does nothing.
    again.write({list[0]});
    EXPECT_TRUE(exists(menu(1)));
    EXPECT_FALSE(exists(menu(2)));
    again.remove();
    again.remove();
    for (int n = 1; n <= 20; ++n) EXPECT_FALSE(exists(menu(n))) << n;
    for (const char* kept : {"/other.desktop", "/velmir-g21.desktop", "/velmir-g1.desktop"}) {
        EXPECT_TRUE(exists(menus_ + kept)) << kept;
    }
}

TEST_F(FileManagerVerbFiles, WithoutTheProgramsPathTheOldFilesStay) {
    auto verbs = verbs_for_test();
    verbs.write({{"A (P)", group_id(1)}});
    FileManagerVerbs pathless([this] { return VerbPlace{menus_, std::nullopt}; });
    pathless.remove();
    EXPECT_TRUE(exists(menu(1)));
    FileManagerVerbs broken([this] { return VerbPlace{menus_, "/a\nb/velmir-agent"}; });
    broken.remove();
    EXPECT_TRUE(exists(menu(1)));
    EXPECT_FALSE(verb_file_text({"A (P)", group_id(1)}, "relative/velmir-agent"));
    // A "%" of the path is no field code.
    const auto text = verb_file_text({"A (P)", group_id(1)}, "/opt/100%/velmir-agent");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=/opt/100%%/velmir-agent --file %f --group " + group_id(1) + "\n"),
              std::string::npos)
        << *text;
}

TEST(FileManagerVerbPlace, TheServiceMenuFolderOfTheUsersDataFolder) {
    ::setenv("XDG_DATA_HOME", "/tmp/data-home", 1);
    EXPECT_EQ(default_verb_place().folder, "/tmp/data-home/kio/servicemenus");
    // A relative value is not a data folder: the default under HOME.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(default_verb_place().folder, "/home/ada/.local/share/kio/servicemenus");
    const auto program = default_verb_place().program;
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->ends_with("/velmir_workspace_tests")) << *program;
}

}  // namespace
}  // namespace velmir::agent
