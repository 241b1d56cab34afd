// How a path becomes the pending file: only one regular file is taken, never through a link, a
// FIFO answers at once, and a launch's "--file"/"--group" are taken as typed.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/unique_fd.hpp"
#include "file/file_choice.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;
using engine_client::CommandError;

std::string refusal(const std::variant<PendingFile, CommandError>& outcome) {
    const auto* error = std::get_if<CommandError>(&outcome);
    return error == nullptr ? "" : std::string(engine_client::command_error_text(error->code));
}

TEST(FileChoice, OnlyOneRegularFileIsTaken) {
    test::TempFolder folder;
    const fs::path plain = folder.path() / "five.txt";
    std::ofstream(plain) << "hello";
    const fs::path sealed = folder.path() / "damaged.velmir";
    std::ofstream(sealed, std::ios::binary) << std::string("VELMIRF\x01", 8) << "rest";
    // A link is taken as itself, whatever it points to: in a folder others may write, it may be
    // another account's, named to look like the file the person means.
    const fs::path link = folder.path() / "link";
    fs::create_symlink(plain, link);
    const fs::path chain = folder.path() / "chain";
    fs::create_symlink(link, chain);
    const fs::path sealed_link = folder.path() / "sealed link.velmir";
    fs::create_symlink(sealed, sealed_link);
    const fs::path folder_link = folder.path() / "folder link";
    fs::create_symlink(folder.path(), folder_link);
    const fs::path dangling = folder.path() / "dangling";
    fs::create_symlink(folder.path() / "missing", dangling);

    const auto five = inspect_dropped_paths({plain});
    ASSERT_TRUE(std::holds_alternative<PendingFile>(five));
    EXPECT_EQ(std::get<PendingFile>(five).name, "five.txt");
    EXPECT_EQ(std::get<PendingFile>(five).size, 5U);
    EXPECT_FALSE(std::get<PendingFile>(five).decrypt);
    EXPECT_TRUE(std::get<PendingFile>(inspect_dropped_paths({sealed})).decrypt);
    // A link among the folders on the way is the person's own way there (a Documents folder kept
    // on another disk): only the file's own name must not be one.
    EXPECT_EQ(std::get<PendingFile>(inspect_dropped_paths({folder_link / "five.txt"})).size, 5U);

    const fs::path socket_path = folder.path() / "socket";
    const UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::vector<std::pair<std::vector<fs::path>, std::string>> refused{
        {{}, "not_a_file"},
        {{plain, sealed}, "not_a_file"},
        {{folder.path()}, "not_a_file"},
        {{"/dev/null"}, "not_a_file"},
        {{socket_path}, "not_a_file"},
        {{folder.path() / "missing"}, "file_io"},
        {{link}, "not_a_file"},
        {{chain}, "not_a_file"},
        {{sealed_link}, "not_a_file"},
        {{folder_link}, "not_a_file"},
        {{dangling}, "not_a_file"},
    };
    for (const auto& [paths, code] : refused) {
        EXPECT_EQ(refusal(inspect_dropped_paths(paths)), code)
            << (paths.empty() ? "none" : paths.front().string());
    }
}

// A file manager that holds names as text hands over a name that is not UTF-8 with replacement
// characters for its bytes (Dolphin does, for a service menu and for a drag). Such a path is
// taken only when it names a file that no other name of its folders reads as.
TEST(FileChoice, ANameThatLostItsBytesIsNeverTakenForAnother) {
    test::TempFolder folder;
    const fs::path alike = folder.path() / "alike";
    const fs::path alone = folder.path() / "alone";
    const fs::path latin1_folder = folder.path() / "caf\xE9";
    for (const fs::path& made : {alike, alone, latin1_folder}) fs::create_directory(made);
    std::ofstream(alike / "caf\xE9.txt") << "chosen";
    std::ofstream(alike / "caf\uFFFD.txt") << "another file";
    std::ofstream(alone / "caf\xE9.txt") << "chosen";
    std::ofstream(alone / "real \uFFFD.txt") << "its name holds U+FFFD";
    std::ofstream(latin1_folder / "notes.txt") << "in a folder named in Latin-1";

    const std::vector<std::pair<fs::path, std::string>> rows = {
        // The name as text, beside the file it stands for: that one is not taken for it.
        {alike / "caf\uFFFD.txt", "bad_input"},
        // Nothing has that name: the name, not the file, is what failed.
        {alone / "caf\uFFFD.txt", "bad_input"},
        {folder.path() / "caf\uFFFD" / "notes.txt", "bad_input"},
        // A name that really holds the character, alone in reading so: taken.
        {alone / "real \uFFFD.txt", ""},
        // The same bytes found as they are: taken, as every name is.
        {alike / "caf\xE9.txt", ""},
        {latin1_folder / "notes.txt", ""},
        // Without the character, a missing file is what it always was.
        {alone / "caf.txt", "file_io"},
    };
    for (const auto& [path, code] : rows) {
        EXPECT_EQ(refusal(inspect_dropped_paths({path})), code) << path;
    }
}

TEST(FileChoice, AFifoIsRefusedWithoutWaitingForAWriter) {
    test::TempFolder folder;
    const fs::path fifo = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer: an inspection that opened it would never
    // answer. The bound only keeps a broken build from hanging the suite.
    auto inspected = std::async(std::launch::async, [&] { return inspect_dropped_paths({fifo}); });
    ASSERT_EQ(inspected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(refusal(inspected.get()), "not_a_file");
}

TEST(FileChoice, LaunchArgumentsAreTakenAsTyped) {
    test::TempFolder folder;
    const std::string file = (folder.path() / "a.pdf").string();
    std::ofstream(file) << "pdf";
    const std::string group = "0A1B2C3D-4E5F-4a6b-8c7d-9e0f1a2b3c4d";
    struct Case {
        std::vector<std::string> arguments;
        bool handled;  // the launch names a file: taken, or named on the panel
    };
    const std::vector<Case> cases{
        {{"agent", "--file", file}, true},
        {{"agent", "--file", file, "--group", group}, true},
        // Taken in the launch's folder.
        {{"agent", "--file", "relative/a.pdf"}, true},
        {{"agent", "--file"}, false},
        // A malformed or missing group: the file is named, refused.
        {{"agent", "--file", file, "--group"}, true},
        {{"agent", "--file", file, "--group", group.substr(1)}, true},
        {{"agent", "--file", file, "--group", "g" + group.substr(1)}, true},
        {{"agent", "--diagnose"}, false},
        {{"agent", "--group", group}, false},
        // A local file URI is its path; another host's is named as not taken; a URI that does
        // not decode is named as not taken; "file:relative" is a name in the launch's folder.
        {{"agent", "--file", "file://" + file, "--group", group}, true},
        {{"agent", "--file", "file://localhost" + file}, true},
        {{"agent", "--file", "file://elsewhere" + file}, true},
        {{"agent", "--file", "file:///a%2"}, true},
        {{"agent", "--file", "file:relative"}, true},
    };
    for (const auto& c : cases) {
        FileState state;
        EXPECT_EQ(take_file_arguments(state, c.arguments, folder.path().string()), c.handled)
            << c.arguments.size();
    }

    // The group is offered once, in the case typed.
    FileState state;
    ASSERT_TRUE(take_file_arguments(state, {"agent", "--file", file, "--group", group}, "/"));
    const auto first = take_dropped_file_snapshot(state);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->dump(),
              R"({"name":"a.pdf","size":3,"decrypt":false,"start_for":")" + group + R"("})");
    EXPECT_EQ((*take_dropped_file_snapshot(state))["start_for"], nullptr);

    // A URI's escapes are decoded: blanks, quotes and a "%" of the name arrive as they are.
    const std::string odd = (folder.path() / "q \"1\" 100%.pdf").string();
    std::ofstream(odd) << "odd";
    ASSERT_TRUE(take_file_arguments(
        state,
        {"agent", "--file", "file://" + folder.path().string() + "/q%20%221%22%20100%25.pdf"},
        "/"));
    EXPECT_EQ((*take_dropped_file_snapshot(state))["name"], "q \"1\" 100%.pdf");

    // A file that does not exist is taken, as a refusal the pages are told of.
    ASSERT_TRUE(take_file_arguments(state, {"agent", "--file", file + ".missing"}, "/"));
    const auto missing = take_dropped_file_snapshot(state);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, engine_client::AgentErrorCode::file_io);
}

TEST(FileChoice, TheFolderOfTheLastFileTakenIsKeptForTheDialog) {
    test::TempFolder folder;
    const fs::path inner = folder.path() / "inner";
    fs::create_directory(inner);
    const fs::path first = folder.path() / "a.pdf";
    const fs::path second = inner / "b.pdf";
    std::ofstream(first) << "a";
    std::ofstream(second) << "b";
    const auto last_folder = [](FileState& state) {
        return state.last_folder.with([](const auto& kept) { return kept; });
    };

    FileState state;
    EXPECT_FALSE(last_folder(state));
    store_chosen_file(state, inspect_dropped_paths({first}));
    EXPECT_EQ(last_folder(state), folder.path());
    ASSERT_TRUE(take_file_arguments(state, {"agent", "--file", second.string()}, "/"));
    EXPECT_EQ(last_folder(state), inner);
    // A refusal names no file: the folder stays the last file's.
    store_chosen_file(state, inspect_dropped_paths({first, second}));
    EXPECT_EQ(last_folder(state), inner);
}

}  // namespace
}  // namespace velmir::agent::file
