// The file managers' verbs: which groups get one and with what label, and each kind of entry as
// its file manager reads and starts it (key files through GLib, python3-gi; the scripts through
// /bin/sh), with a recording program standing at the agent's path.
#include "workspace/file_manager_verbs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "file/file_choice.hpp"
#include "temp_folder.hpp"
#include "workspace/files_script.hpp"
#include "workspace/nemo_action.hpp"
#include "workspace/service_menu.hpp"

namespace velmir::agent {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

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
        {"R&D", "A&B", "R&D (A&B)"},
        // 60 scalar values, not bytes.
        {std::string(30, '&'), std::string(40, 'z'),
         std::string(30, '&') + " (" + std::string(28, 'z')},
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
        // own quoting rule in each kind of entry.
        const std::string program_folder = folder_.join("my \"agent's\" $HOME");
        std::filesystem::create_directories(program_folder);
        program_ = program_folder + "/velmir-agent";
        records_ = folder_.join("records");
        std::filesystem::create_directories(records_);
        // Each start records its arguments, each ended by a NUL, in a file of its own: a script
        // starts one agent per file, side by side.
        std::ofstream script(program_);
        script << "#!/bin/sh\nout=" << shell_quoted(records_) << "/$$\n"
               << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
               << "mv \"$out.part\" \"$out.run\"\n";
        script.close();
        ::chmod(program_.c_str(), 0755);
        data_ = folder_.join("data");
    }

    FileManagerVerbs verbs_for_test() {
        return FileManagerVerbs([this] { return VerbPlace{data_, program_}; });
    }
    std::string numbered(const char* folder, int n, const char* suffix) const {
        char name[32];
        std::snprintf(name, sizeof name, "/velmir-g%02d", n);
        return data_ + folder + name + suffix;
    }
    std::string menu(int n) const { return numbered("/kio/servicemenus", n, ".desktop"); }
    std::string action(int n) const { return numbered("/nemo/actions", n, ".nemo_action"); }
    std::string scripts() const { return data_ + "/nautilus/scripts"; }

    static bool exists(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }
    static unsigned mode_of(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    // The argument lists of the agent's starts, sorted, once `count` of them have been recorded
    // (a file manager does not wait for what it starts); each taken away.
    std::vector<Args> runs(std::size_t count) {
        std::vector<std::string> files;
        for (int attempt = 0; attempt < 400; ++attempt) {
            files.clear();
            for (const auto& entry : std::filesystem::directory_iterator(records_)) {
                if (entry.path().extension() == ".run") files.push_back(entry.path());
            }
            if (files.size() >= count) break;
            std::this_thread::sleep_for(25ms);
        }
        std::vector<Args> all;
        for (const std::string& file : files) {
            const std::string text = read_file(file);
            Args arguments;
            std::size_t start = 0;
            for (std::size_t end; (end = text.find('\0', start)) != std::string::npos;
                 start = end + 1) {
                arguments.push_back(text.substr(start, end - start));
            }
            all.push_back(arguments);
            std::filesystem::remove(file);
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    // The entry as its file manager reads it; the program it starts runs meanwhile.
    nlohmann::json read_entry(const std::string& kind, const std::string& path,
                              const std::string& chosen) {
        const std::string shown =
            output_of("/usr/bin/python3 " + shell_quoted(VELMIR_FILE_MANAGER_ENTRY) + " " + kind +
                      " " + shell_quoted(path) + " " + shell_quoted(chosen));
        return nlohmann::json::parse(shown, nullptr, false);
    }

    // The script run as the file manager runs it, with the selection's list; its exit status.
    int run_script(const std::string& path, const std::string& list) {
        ::setenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", list.c_str(), 1);
        const int status = std::system(shell_quoted(path).c_str());
        ::unsetenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TempFolder folder_;
    std::string program_;
    std::string records_;
    std::string data_;
};

// A chosen file whose name holds what each kind of line treats specially.
constexpr std::string_view kOddName = "-my report \"final\" 'v2' $(id) `x` 100% back\\slash.txt";

TEST_F(FileManagerVerbFiles, TheServiceMenuShowsTheLabelAndStartsTheAgentOnTheFile) {
    auto verbs = verbs_for_test();
    verbs.write({{"R&D (Acme \\ \"Labs\")", std::string(kGroup)},
                 {" Leading (x)", "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}});
    const std::string chosen = folder_.join(std::string(kOddName));
    std::ofstream(chosen) << "x";

    struct Row {
        int number;
        std::string label;
        std::string group;
    };
    for (const Row& row :
         std::vector<Row>{{1, "R&&D (Acme \\ \"Labs\")", std::string(kGroup)},
                          {2, " Leading (x)", "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}}) {
        EXPECT_EQ(mode_of(menu(row.number)), 0755U) << menu(row.number);
        const auto entry = read_entry("service-menu", menu(row.number), chosen);
        ASSERT_TRUE(entry.is_object()) << read_file(menu(row.number));
        EXPECT_EQ(entry["type"], "Service");
        EXPECT_EQ(entry["mime"], nlohmann::json::array({"all/allfiles"}));
        EXPECT_EQ(entry["actions"], nlohmann::json::array({"encrypt"}));
        EXPECT_EQ(entry["label"], row.label);
        EXPECT_EQ(entry["has_exec"], false);
        EXPECT_EQ(runs(1), (std::vector<Args>{{"--file", chosen, "--group", row.group}}))
            << read_file(menu(row.number));
    }
    // Nothing but the two files: no temporary left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(data_ + "/kio/servicemenus")) {
        ++files;
    }
    EXPECT_EQ(files, 2U);
}

TEST_F(FileManagerVerbFiles, TheNemoActionStartsTheAgentOnTheFilesUri) {
    auto verbs = verbs_for_test();
    verbs.write({{"R&D_1 (Acme 100%)", std::string(kGroup)}});
    const std::string chosen = folder_.join(std::string(kOddName));
    std::ofstream(chosen) << "x";
    EXPECT_EQ(mode_of(action(1)), 0644U);
    const auto entry = read_entry("nemo-action", action(1), chosen);
    ASSERT_TRUE(entry.is_object()) << read_file(action(1));
    EXPECT_EQ(entry["name"], "R&D__1 (Acme 100%%)");
    EXPECT_EQ(entry["selection"], "s");
    EXPECT_EQ(entry["extensions"], nlohmann::json::array({"nodirs"}));
    const auto started = runs(1);
    ASSERT_EQ(started.size(), 1U) << read_file(action(1));
    ASSERT_EQ(started[0].size(), 4U);
    EXPECT_EQ(started[0][2], "--group");
    EXPECT_EQ(started[0][3], kGroup);
    // The URI is the chosen file's, as the agent takes it.
    AppState state;
    ASSERT_TRUE(file::take_file_arguments(state, {"velmir-agent", "--file", started[0][1]}))
        << started[0][1];
    EXPECT_EQ((*file::take_dropped_file_snapshot(state))["name"], std::string(kOddName));
}

TEST_F(FileManagerVerbFiles, TheScriptHandsEachSelectedPathWholeToItsOwnAgent) {
    auto verbs = verbs_for_test();
    verbs.write({{"Finance (Acme)", std::string(kGroup)}});
    const std::string script = scripts() + "/Finance (Acme)";
    EXPECT_EQ(mode_of(script), 0755U);
    EXPECT_TRUE(read_file(script).starts_with(kFilesScriptOpening));

    const auto started_for = [](const std::vector<std::string>& paths) {
        std::vector<Args> expected;
        for (const std::string& path : paths) {
            expected.push_back({"--file", path, "--group", std::string(kGroup)});
        }
        std::sort(expected.begin(), expected.end());
        return expected;
    };
    struct Row {
        std::string what;
        std::vector<std::string> paths;  // the selection; the list ends each with a line break
        std::vector<std::string> handed;
    };
    const std::vector<std::string> odd = {
        "/f/a b.txt",    "/f/'q' \"d\".txt",
        "/f/-dash",      "/f/$(touch " + folder_.join("pwned") + ") `id` back\\slash *.txt",
        "/f/  blanks  ", "/f/tab\there"};
    const std::vector<Row> rows = {
        {"odd names", odd, odd},
        {"nothing selected", {}, {}},
        // A name holding a line break cannot be told apart in the list: nothing is handed on.
        {"a line break", {"/f/line\nbreak.txt", "/f/other.txt"}, {}},
    };
    for (const Row& row : rows) {
        std::string list;
        for (const std::string& path : row.paths) list += path + "\n";
        const int status = run_script(script, list);
        EXPECT_EQ(status, row.handed.empty() && !row.paths.empty() ? 1 : 0) << row.what;
        EXPECT_EQ(runs(row.handed.size()), started_for(row.handed)) << row.what;
    }
    EXPECT_FALSE(exists(folder_.join("pwned")));
}

// Whatever a group's name holds, it changes what the menus show and the script's file name, never
// what runs.
TEST_F(FileManagerVerbFiles, ANamesLineBreaksQuotesAndCommandsOnlyChangeTheShownName) {
    const std::string chosen = folder_.join("plain.txt");
    std::ofstream(chosen) << "x";
    // Any command a name could run would leave its file in the folder everything runs in.
    const auto saved_cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    struct Row {
        std::string group_name;
        std::string label;   // the shown name
        std::string script;  // the script's file name
    };
    const std::vector<Row> rows = {
        {"Fin\nance;rm -rf ~", "Finance;rm -rf ~ (P)", "Finance;rm -rf ~ (P)"},
        {"100% \"sure\" 'it' %f %U", "100% \"sure\" 'it' %f %U (P)",
         "100% \"sure\" 'it' %f %U (P)"},
        {"$(touch pwned) `touch pwned`", "$(touch pwned) `touch pwned` (P)",
         "$(touch pwned) `touch pwned` (P)"},
        {"../..\\x_y&z", "../..\\x_y&z (P)", "-..\\x_y&z (P)"},
    };
    const std::string plain_script = *files_script_text({"plain", std::string(kGroup)}, program_);
    for (const Row& row : rows) {
        const std::string label = verb_label(row.group_name, "P");
        ASSERT_EQ(label, row.label);
        auto verbs = verbs_for_test();
        verbs.write({{label, std::string(kGroup)}});
        const Args expected = {"--file", chosen, "--group", std::string(kGroup)};

        std::string menu_label;
        for (const char c : label) menu_label += c == '&' ? std::string("&&") : std::string(1, c);
        const auto menu_entry = read_entry("service-menu", menu(1), chosen);
        ASSERT_TRUE(menu_entry.is_object()) << read_file(menu(1));
        EXPECT_EQ(menu_entry["label"], menu_label);
        EXPECT_EQ(runs(1), std::vector<Args>{expected}) << read_file(menu(1));

        std::string action_label;
        for (const char c : label) {
            action_label += c;
            if (c == '%' || c == '_') action_label += c;
        }
        const auto action_entry = read_entry("nemo-action", action(1), chosen);
        ASSERT_TRUE(action_entry.is_object()) << read_file(action(1));
        EXPECT_EQ(action_entry["name"], action_label);
        const auto from_action = runs(1);
        ASSERT_EQ(from_action.size(), 1U) << read_file(action(1));
        EXPECT_EQ(from_action[0][3], kGroup);

        const std::string script = scripts() + "/" + row.script;
        EXPECT_EQ(read_file(script), plain_script) << script;
        EXPECT_EQ(run_script(script, chosen + "\n"), 0);
        EXPECT_EQ(runs(1), std::vector<Args>{expected});
        verbs.remove();
    }
    std::filesystem::current_path(saved_cwd);
    EXPECT_FALSE(exists(folder_.join("pwned")));
}

TEST_F(FileManagerVerbFiles, AnUnchangedListTouchesNothingAndOnlyTheAgentsFilesAreRemoved) {
    const std::string menus = data_ + "/kio/servicemenus";
    const std::string actions = data_ + "/nemo/actions";
    std::filesystem::create_directories(menus);
    std::filesystem::create_directories(actions);
    std::filesystem::create_directories(scripts());
    // Files of others, and the agent's own from an earlier run beyond the new list.
    std::ofstream(menus + "/other.desktop") << "[Desktop Entry]\n";
    std::ofstream(menus + "/velmir-g21.desktop") << "not ours\n";
    std::ofstream(menus + "/velmir-g1.desktop") << "not ours\n";
    std::ofstream(menu(7)) << "stale\n";
    std::ofstream(actions + "/other.nemo_action") << "[Nemo Action]\n";
    std::ofstream(action(7)) << "stale\n";
    // The user's own script of a label's name, one that only looks like the agent's, a link to
    // one of the agent's, and a stale one of the agent's.
    std::ofstream(scripts() + "/G0 (P)") << "#!/bin/sh\necho mine\n";
    std::ofstream(scripts() + "/almost") << "#!/bin/sh\n# velmir-agent: encrypt for\n";
    std::ofstream(folder_.join("elsewhere")) << kFilesScriptOpening;
    std::filesystem::create_symlink(folder_.join("elsewhere"), scripts() + "/linked");
    std::ofstream(scripts() + "/Old group (P)") << kFilesScriptOpening << "stale\n";

    std::vector<FileManagerVerb> list;
    for (int n = 0; n < 3; ++n) list.push_back({"G" + std::to_string(n) + " (P)", group_id(n)});
    list.push_back({"G1 (P)", group_id(9)});
    auto verbs = verbs_for_test();
    verbs.write(list);
    EXPECT_TRUE(exists(menu(4)));
    EXPECT_TRUE(exists(action(4)));
    EXPECT_FALSE(exists(menu(7)));
    EXPECT_FALSE(exists(action(7)));
    // A taken name and a second group of the same name are numbered.
    EXPECT_EQ(read_file(scripts() + "/G0 (P)"), "#!/bin/sh\necho mine\n");
    for (const char* name : {"/G0 (P) (2)", "/G1 (P)", "/G1 (P) (2)", "/G2 (P)"}) {
        EXPECT_TRUE(read_file(scripts() + name).starts_with(kFilesScriptOpening)) << name;
    }
    EXPECT_FALSE(exists(scripts() + "/Old group (P)"));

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
    EXPECT_FALSE(exists(action(2)));
    EXPECT_FALSE(exists(scripts() + "/G1 (P)"));
    again.remove();
    again.remove();
    for (int n = 1; n <= 20; ++n) {
        EXPECT_FALSE(exists(menu(n))) << n;
        EXPECT_FALSE(exists(action(n))) << n;
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(scripts())) {
        left.insert(entry.path().filename());
    }
    EXPECT_EQ(left, (std::set<std::string>{"G0 (P)", "almost", "linked"}));
    for (const std::string& kept : {menus + "/other.desktop", menus + "/velmir-g21.desktop",
                                    menus + "/velmir-g1.desktop", actions + "/other.nemo_action"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
}

TEST_F(FileManagerVerbFiles, WithoutTheProgramsPathTheOldFilesStay) {
    auto verbs = verbs_for_test();
    verbs.write({{"A (P)", group_id(1)}});
    FileManagerVerbs pathless([this] { return VerbPlace{data_, std::nullopt}; });
    pathless.remove();
    FileManagerVerbs broken([this] { return VerbPlace{data_, "/a\nb/velmir-agent"}; });
    broken.remove();
    EXPECT_TRUE(exists(menu(1)));
    EXPECT_TRUE(exists(action(1)));
    EXPECT_TRUE(exists(scripts() + "/A (P)"));
    const FileManagerVerb verb{"A (P)", group_id(1)};
    EXPECT_FALSE(service_menu_text(verb, "relative/velmir-agent"));
    EXPECT_FALSE(nemo_action_text(verb, "relative/velmir-agent"));
    EXPECT_FALSE(files_script_text(verb, "relative/velmir-agent"));
    // A "%" of the path is no field code in a service menu; Nemo would read it as a token.
    const auto text = service_menu_text(verb, "/opt/100%/velmir-agent");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=/opt/100%%/velmir-agent --file %f --group " + group_id(1) + "\n"),
              std::string::npos)
        << *text;
    EXPECT_FALSE(nemo_action_text(verb, "/opt/100%/velmir-agent"));
}

TEST(FileManagerVerbPlace, TheUsersDataFolder) {
    ::setenv("XDG_DATA_HOME", "/tmp/data-home", 1);
    EXPECT_EQ(default_verb_place().data, "/tmp/data-home");
    // A relative value is not a data folder: the default under HOME.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(default_verb_place().data, "/home/ada/.local/share");
    const auto program = default_verb_place().program;
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->ends_with("/velmir_workspace_tests")) << *program;
}

}  // namespace
}  // namespace velmir::agent
