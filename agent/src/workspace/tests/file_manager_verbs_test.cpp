// The file managers' verbs: which groups get one and with what label, and each kind of entry as
// its file manager reads and starts it (key files through GLib, python3-gi; the scripts through
// /bin/sh), with a recording program standing at the agent's path.
#include "workspace/file_manager_verbs.hpp"

#include <glib.h>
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

#include "base/utf8.hpp"
#include "file/file_choice.hpp"
#include "file/file_intake.hpp"
#include "file/launch_file.hpp"
#include "file_state.hpp"
#include "temp_folder.hpp"
#include "workspace/files_script.hpp"
#include "workspace/nemo_action.hpp"
#include "workspace/service_menu.hpp"

namespace velmir::agent::workspace {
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

// GNOME Files shows a script's file name as its menu entry: a single "_" marks the access key
// ("__" shows one), a script whose name holds "%" never starts (its command line reads "%" as a
// field code), and a name ending in "~" is a backup's, not offered.
TEST(FileManagerVerbLabels, TheScriptsNameShowsTheLabelInGnomeFiles) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Legal_EU (Acme)", "Legal__EU (Acme)"},
        {"x__y (P)", "x____y (P)"},
        {"Sale 50% (P)", "Sale 50\u066A (P)"},
        {"%f %% (P)", "\u066Af \u066A\u066A (P)"},
        {"a/b (P)", "a-b (P)"},
        {". .hidden (P)", "hidden (P)"},
        {"tilde~", "tilde~ "},
        {"~ (P)", "~ (P)"},
        {"", "Velmir"},
        {"...", "Velmir"},
        // Cut at 200 bytes, between characters.
        {std::string(150, '_'), std::string(200, '_')},
        {std::string(199, 'x') + "\u00E9", std::string(199, 'x')},
    };
    for (const auto& [label, name] : rows) EXPECT_EQ(files_script_name(label), name) << label;
}

TEST(FileManagerVerbLabels, OnlyApprovedOrUnknownGroupsWithAGroupIdQualifyTwentyAtMost) {
    account::WorkspaceReply workspace;
    account::WorkspaceProject first{"p1", "One", "", {}};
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
    account::WorkspaceReply many;
    for (int p = 0; p < 2; ++p) {
        account::WorkspaceProject project{"p" + std::to_string(p), "P" + std::to_string(p), "", {}};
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

    // The script run as GNOME Files runs it: in the folder shown, with the selection as names
    // relative to it for its arguments, newline-ended lists of the local paths and of every
    // item's URI in its environment, and the folder's URI. An item is an absolute path, or the
    // URI of a place that is not this computer's. Its exit status.
    int run_script(const std::string& path, const std::string& folder,
                   const std::vector<std::string>& selection) {
        std::string paths;
        std::string uris;
        std::vector<std::string> names;
        for (const std::string& item : selection) {
            if (item.starts_with('/')) {
                paths += item + "\n";
                uris += uri_of(item) + "\n";
                names.push_back(std::filesystem::path(item).lexically_relative(folder));
            } else {
                uris += item + "\n";
                names.push_back(item);
            }
        }
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            ::setenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", paths.c_str(), 1);
            ::setenv("NAUTILUS_SCRIPT_SELECTED_URIS", uris.c_str(), 1);
            ::setenv("NAUTILUS_SCRIPT_CURRENT_URI", uri_of(folder).c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (std::string& name : names) argv.push_back(name.data());
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run_script(const std::string& path, const std::vector<std::string>& selection) {
        return run_script(path, folder_.path(), selection);
    }

    // A local path's URL as the service menu's file manager hands it over: every byte escaped but
    // the unreserved characters and "/", or with `lightly`, as GLib escapes one (characters that
    // need no escape in a path left as they are).
    static std::string url_of(const std::string& path, bool lightly = false) {
        if (lightly) return uri_of(path);
        gchar* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
        std::string url = "file://" + std::string(escaped != nullptr ? escaped : "");
        g_free(escaped);
        return url;
    }

    static std::string uri_of(const std::string& path) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        std::string text = uri != nullptr ? uri : "";
        g_free(uri);
        return text;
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
    const std::string url = url_of(chosen);

    struct Row {
        int number;
        std::string label;
        std::string group;
    };
    for (const Row& row :
         std::vector<Row>{{1, "R&D (Acme \\ \"Labs\")", std::string(kGroup)},
                          {2, " Leading (x)", "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}}) {
        EXPECT_EQ(mode_of(menu(row.number)), 0755U) << menu(row.number);
        const auto entry = read_entry("service-menu", menu(row.number), url);
        ASSERT_TRUE(entry.is_object()) << read_file(menu(row.number));
        EXPECT_EQ(entry["type"], "Service");
        EXPECT_EQ(entry["mime"], nlohmann::json::array({"all/allfiles"}));
        EXPECT_EQ(entry["actions"], nlohmann::json::array({"encrypt"}));
        EXPECT_EQ(entry["label"], row.label);
        // Offered while one file is chosen: the agent takes one at a time.
        EXPECT_EQ(entry["max_urls"], "1");
        EXPECT_EQ(entry["has_exec"], false);
        // The file manager hands over the path (as text) where the entry asks for the URL.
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

// A name that is not UTF-8 (a file from an older system, in Latin-1): the file manager holds the
// path as text, with a replacement character for each such byte, and hands that over, whatever
// the entry asks for. The agent never takes another file for the chosen one: where nothing has
// that name, or another name reads alike, the file is named as one whose name did not arrive
// whole; a name that really holds the replacement character, and alone reads so, is taken.
TEST_F(FileManagerVerbFiles, AServiceMenuNameThatIsNotUtf8IsNeverTakenForAnother) {
    auto verbs = verbs_for_test();
    verbs.write({{"Finance (Acme)", std::string(kGroup)}});
    const std::string alike = folder_.join("alike");
    const std::string alone = folder_.join("alone");
    std::filesystem::create_directories(alike);
    std::filesystem::create_directories(alone);
    const std::string latin1 = alike + "/caf\xE9 latin1.txt";
    std::ofstream(latin1) << "latin-1";
    // The file the path as text names, beside it: not the one chosen.
    std::ofstream(alike + "/caf\uFFFD latin1.txt") << "another file";
    const std::string lone = alone + "/caf\xE9 latin1.txt";
    std::ofstream(lone) << "latin-1";
    const std::string odd = alone + "/" + std::string(kOddName) + " \xE9\xFF\n";
    std::ofstream(odd) << "odd";
    const std::string real = alone + "/real \uFFFD.txt";
    std::ofstream(real) << "its name holds U+FFFD";

    struct Row {
        std::string chosen;
        std::string url;
        std::string outcome;  // the pending file's path, or "refused:<code>"
        std::string named;    // "<name>:<code>" named as not taken, or ""
    };
    const std::vector<Row> rows = {
        {latin1, url_of(latin1), "refused:bad_input", "caf\uFFFD latin1.txt:bad_input"},
        {latin1, url_of(latin1, true), "refused:bad_input", "caf\uFFFD latin1.txt:bad_input"},
        {lone, url_of(lone), "refused:bad_input", "caf\uFFFD latin1.txt:bad_input"},
        {odd, url_of(odd), "refused:bad_input",
         std::string(kOddName) + " \uFFFD\uFFFD\n:bad_input"},
        {real, url_of(real), real, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        ASSERT_TRUE(read_entry("service-menu", menu(1), row.url).is_object()) << read_file(menu(1));
        const auto started = runs(1);
        ASSERT_EQ(started.size(), 1U) << read_file(menu(1));
        ASSERT_EQ(started[0].size(), 4U);
        // Handed over as this file manager does: the path as text, not the URL.
        EXPECT_EQ(started[0][1], utf8_lossy(row.chosen));
        Args launch{"velmir-agent"};
        launch.insert(launch.end(), started[0].begin(), started[0].end());
        FileState state;
        ASSERT_TRUE(file::take_file_arguments(state, launch, "/"));
        const PendingFileSlot slot = state.pending.with([](PendingFileSlot& kept) { return kept; });
        if (const auto* taken = std::get_if<PendingFile>(&slot)) {
            EXPECT_EQ(taken->path.string(), row.outcome);
            EXPECT_EQ(taken->size, read_file(row.chosen).size());
        } else {
            ASSERT_TRUE(std::holds_alternative<engine_client::CommandError>(slot));
            EXPECT_EQ("refused:" + std::string(engine_client::command_error_text(
                                       std::get<engine_client::CommandError>(slot).code)),
                      row.outcome);
        }
        EXPECT_EQ(state.start_for.with([](auto& group) { return group; }), std::string(kGroup));
        const auto intake = file::take_tools_intake(state);
        std::string named;
        for (const auto& entry : intake["refused"]) {
            named += entry["name"].get<std::string>() + ":" + entry["code"].get<std::string>();
        }
        EXPECT_EQ(named, row.named) << intake.dump();
    }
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
    FileState state;
    ASSERT_TRUE(file::take_file_arguments(state, {"velmir-agent", "--file", started[0][1]}, "/"))
        << started[0][1];
    EXPECT_EQ((*file::take_dropped_file_snapshot(state))["name"], std::string(kOddName));
}

// The whole selection goes to one start of the agent, each item whole and in order, read from the
// file manager's list of URIs: no name, and no folder's name, can split an item or end the list.
TEST_F(FileManagerVerbFiles, TheScriptHandsTheWholeSelectionToOneAgent) {
    auto verbs = verbs_for_test();
    verbs.write({{"Finance (Acme)", std::string(kGroup)}});
    const std::string script = scripts() + "/Finance (Acme)";
    EXPECT_EQ(mode_of(script), 0755U);
    EXPECT_TRUE(read_file(script).starts_with(kFilesScriptOpening));

    const std::string shown = folder_.join("shown");
    // A folder whose name ends in a line break, holding a file: the list of paths reads it as
    // the folder "shown/dir" and the file "/secret.txt".
    const std::string dir = shown + "/dir\n";
    std::filesystem::create_directories(dir);
    std::vector<std::string> odd;
    for (const std::string name :
         {"a b.txt", "'q' \"d\".txt", "-dash", "$(touch pwned) `touch pwned` back\\slash *.txt",
          "  blanks  ", "tab\there", "50%.txt", "100%25.txt", "end\n", "\xFF\xFE.txt"}) {
        odd.push_back(shown + "/" + name);
        std::ofstream(odd.back()) << "x";
    }
    const std::string secret = dir + "/secret.txt";
    std::ofstream(secret) << "x";
    const std::string remote = "sftp://ada@host/share/report%20final.pdf";

    struct Row {
        std::string what;
        std::vector<std::string> selection;
    };
    std::vector<std::string> everything = odd;
    everything.push_back(secret);
    const std::vector<Row> rows = {
        {"odd names", everything},
        {"a folder ending in a line break", {secret}},
        {"a name ending in a line break", {shown + "/end\n"}},
        {"another computer's file among them", {remote, odd.front()}},
        {"nothing selected", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run_script(script, shown, row.selection), 0);
        const auto started = runs(row.selection.empty() ? 0 : 1);
        if (row.selection.empty()) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1U);
        const Args& arguments = started.front();
        ASSERT_EQ(arguments.size(), 2 * row.selection.size() + 2);
        EXPECT_EQ(arguments[arguments.size() - 2], "--group");
        EXPECT_EQ(arguments.back(), kGroup);
        // Each item as the agent takes it: exactly the path chosen, or the place elsewhere that
        // it refuses by name.
        for (std::size_t n = 0; n < row.selection.size(); ++n) {
            const std::string& item = row.selection[n];
            ASSERT_EQ(arguments[2 * n], "--file");
            const std::string& handed = arguments[2 * n + 1];
            const auto file = file::launch_file(handed, shown);
            if (item.starts_with('/')) {
                const auto* path = std::get_if<std::filesystem::path>(&file);
                ASSERT_NE(path, nullptr) << handed;
                EXPECT_EQ(path->string(), item);
            } else {
                EXPECT_EQ(handed, item);
                EXPECT_EQ(std::get<engine_client::CommandError>(file).code,
                          engine_client::AgentErrorCode::not_a_file);
            }
        }
    }
    EXPECT_FALSE(exists(shown + "/pwned"));
    EXPECT_FALSE(exists(folder_.join("pwned")));
}

// A selection whose first line names no file here (a URI that does not decode, another
// computer's file) still reaches the agent whole: the agent takes the first file that is here,
// byte for byte, and names every other with its reason.
TEST_F(FileManagerVerbFiles, TheScriptsSelectionIsTakenWhateverItsFirstLine) {
    auto verbs = verbs_for_test();
    verbs.write({{"Finance (Acme)", std::string(kGroup)}});
    const std::string script = scripts() + "/Finance (Acme)";
    const std::string shown = folder_.join("shown");
    std::filesystem::create_directories(shown);
    const std::string latin1 = shown + "/caf\xE9 latin1.txt";
    const std::string odd = shown + "/\xFF\xFE 50% end\n";
    std::ofstream(latin1) << "latin-1";
    std::ofstream(odd) << "odd";
    // The names the same bytes make when read as text: the agent must not take these.
    std::ofstream(shown + "/caf\uFFFD latin1.txt") << "another file";

    struct Row {
        std::string first_line;
        std::string refused;  // "<name>:<code>"
    };
    for (const Row& row :
         std::vector<Row>{{"file:///no%zzescape", "no%zzescape:bad_input"},
                          {"file:///cut%2", "cut%2:bad_input"},
                          {"sftp://ada@host/r%E9sum%E9.pdf", "r\uFFFDsum\uFFFD.pdf:not_a_file"}}) {
        SCOPED_TRACE(row.first_line);
        EXPECT_EQ(run_script(script, shown, {row.first_line, latin1, odd}), 0);
        const auto started = runs(1);
        ASSERT_EQ(started.size(), 1U);
        Args launch{"velmir-agent"};
        launch.insert(launch.end(), started[0].begin(), started[0].end());
        FileState state;
        ASSERT_TRUE(file::take_file_arguments(state, launch, shown));
        const PendingFileSlot slot = state.pending.with([](PendingFileSlot& kept) { return kept; });
        ASSERT_TRUE(std::holds_alternative<PendingFile>(slot));
        EXPECT_EQ(std::get<PendingFile>(slot).path.string(), latin1);
        EXPECT_EQ(std::get<PendingFile>(slot).size, 7U);
        const auto intake = file::take_tools_intake(state);
        EXPECT_EQ(intake["not_taken"], nlohmann::ordered_json::array({"\uFFFD\uFFFD 50% end\n"}));
        ASSERT_EQ(intake["refused"].size(), 1U) << intake.dump();
        EXPECT_EQ(intake["refused"][0]["name"].get<std::string>() + ":" +
                      intake["refused"][0]["code"].get<std::string>(),
                  row.refused);
    }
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
         "100\u066A \"sure\" 'it' \u066Af \u066AU (P)"},
        {"$(touch pwned) `touch pwned`", "$(touch pwned) `touch pwned` (P)",
         "$(touch pwned) `touch pwned` (P)"},
        {"../..\\x_y&z", "../..\\x_y&z (P)", "-..\\x__y&z (P)"},
    };
    const std::string plain_script = *files_script_text({"plain", std::string(kGroup)}, program_);
    for (const Row& row : rows) {
        const std::string label = verb_label(row.group_name, "P");
        ASSERT_EQ(label, row.label);
        auto verbs = verbs_for_test();
        verbs.write({{label, std::string(kGroup)}});

        const auto menu_entry = read_entry("service-menu", menu(1), url_of(chosen));
        ASSERT_TRUE(menu_entry.is_object()) << read_file(menu(1));
        EXPECT_EQ(menu_entry["label"], label);
        EXPECT_EQ(runs(1), (std::vector<Args>{{"--file", chosen, "--group", std::string(kGroup)}}))
            << read_file(menu(1));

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
        EXPECT_EQ(run_script(script, {chosen}), 0);
        EXPECT_EQ(runs(1),
                  (std::vector<Args>{{"--file", uri_of(chosen), "--group", std::string(kGroup)}}));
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
    EXPECT_NE(text->find("\nExec=/opt/100%%/velmir-agent --file %u --group " + group_id(1) + "\n"),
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
}  // namespace velmir::agent::workspace
