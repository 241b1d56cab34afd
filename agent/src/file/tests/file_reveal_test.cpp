// The last output shown in the file manager: asked on the session bus with the file's exact URI
// (the bus starting the file manager when none runs), else the folder opened by /usr/bin/xdg-open;
// never a program found by name. The app's launch token goes with either, as the call's startup
// id or as DESKTOP_STARTUP_ID. The command answers at once, from the last successful run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "command_calls.hpp"
#include "engine_client/command_error.hpp"
#include "file/file_choice.hpp"
#include "file/file_job.hpp"
#include "file/file_reveal.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child with its standard output on a pipe; its first line read.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    Child(std::vector<std::string> arguments) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out = ::fdopen(pipe_fds[0], "r");
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out != nullptr) std::fclose(out);
    }
    std::string line() {
        char buffer[1024] = {};
        if (out == nullptr || std::fgets(buffer, sizeof buffer, out) == nullptr) return "";
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Until `path` exists (a started program writes it when it gets round to it).
bool appears(const fs::path& path) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (fs::exists(path) && !read_all(path).empty()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

class FileReveal : public ::testing::Test {
  protected:
    FileReveal() {
        const fs::path root = folder_.path();
        fs::create_directories(root / "config");
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "planted");
        // What a folder opener would run: records the startup id it was given, then its
        // arguments.
        write_program(root / "record.sh", "#!/bin/sh\nprintf '%s' \"$DESKTOP_STARTUP_ID\" > " +
                                              (root / "recorded-startup-id").string() +
                                              "\nprintf '%s\\n' \"$@\" > " +
                                              (root / "recorded").string() + "\n");
        std::ofstream(root / "data/applications/recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec="
            << (root / "record.sh").string() << " %f\nMimeType=inode/directory;\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\ninode/directory=recorder.desktop\n";
        // Programs of the opener's name where a search by name would find them first.
        const std::string planted = "#!/bin/sh\ntouch " + (root / "planted-ran").string() + "\n";
        write_program(root / "planted/xdg-open", planted);
        write_program(root / "xdg-open", planted);
        saved_cwd_ = fs::current_path();
        fs::current_path(root);
        set("PATH", (root / "planted").string() + ":.:/usr/bin:/bin");
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("XDG_DATA_HOME", (root / "data").string());
        set("XDG_DATA_DIRS", (root / "none").string());
        set("XDG_CURRENT_DESKTOP", "");
        set("DISPLAY", ":77");  // the opener only looks for one being named
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
        set("DESKTOP_STARTUP_ID", "the-agents-own-start_TIME1");

        target_dir_ = root / "out put \"quoted\"";
        fs::create_directories(target_dir_);
        target_ = target_dir_ / "report \"v2\".pdf.velmir";
        std::ofstream(target_) << "x";
    }

    ~FileReveal() override {
        fs::current_path(saved_cwd_);
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // A session bus of the test's own, which starts the stand-in file manager when a call names
    // it; the stand-in records each shown URI in "shown".
    std::string start_bus_with_file_manager(std::optional<Child>& bus) {
        const fs::path root = folder_.path();
        fs::create_directories(root / "data/dbus-1/services");
        std::ofstream(root / "data/dbus-1/services/org.freedesktop.FileManager1.service")
            << "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/usr/bin/python3 "
            << VELMIR_FILE_MANAGER_STAND_IN << " " << (root / "shown").string() << " "
            << (root / "startup-ids").string() << "\n";
        bus.emplace(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
            "--address=unix:path=" + (root / "bus").string(), "--nofork", "--print-address"});
        return bus->line();
    }

    test::TempFolder folder_;
    fs::path saved_cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    fs::path target_dir_;
    fs::path target_;
};

// The call carries the launch token as its startup id, or the empty one the interface reads as
// none.
TEST_F(FileReveal, TheFileManagerOnTheBusGetsTheExactUriAndTheToken) {
    const fs::path root = folder_.path();
    Child bus({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
               "--address=unix:path=" + (root / "bus").string(), "--nofork", "--print-address"});
    const std::string address = bus.line();
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    Child manager({"/usr/bin/python3", VELMIR_FILE_MANAGER_STAND_IN, (root / "shown").string(),
                   (root / "startup-ids").string()});
    ASSERT_EQ(manager.line(), "ready");

    ASSERT_TRUE(reveal_file(target_, "velmir-agent-41-host-0_TIME81234").ok());
    ASSERT_TRUE(reveal_file(target_, std::nullopt).ok());
    const std::string uri =
        "file://" + root.string() + "/out%20put%20%22quoted%22/report%20%22v2%22.pdf.velmir\n";
    EXPECT_EQ(read_all(root / "shown"), uri + uri);
    EXPECT_EQ(read_all(root / "startup-ids"), "velmir-agent-41-host-0_TIME81234\n\n");
    EXPECT_FALSE(fs::exists(root / "recorded"));
    EXPECT_FALSE(fs::exists(root / "planted-ran"));
}

// The opener is given the token as DESKTOP_STARTUP_ID, in place of any the agent was started with.
TEST_F(FileReveal, WithoutOneTheFolderOpensByTheOpenersOwnPathWithTheToken) {
    const fs::path root = folder_.path();
    ASSERT_TRUE(reveal_file(target_, "velmir-agent-41-host-1_TIME90000").ok());
    ASSERT_TRUE(appears(root / "recorded"));
    EXPECT_EQ(read_all(root / "recorded"), target_dir_.string() + "\n");
    EXPECT_EQ(read_all(root / "recorded-startup-id"), "velmir-agent-41-host-1_TIME90000");
    EXPECT_FALSE(fs::exists(root / "planted-ran"));
}

TEST_F(FileReveal, TheBusStartsTheFileManagerWhenNoneRuns) {
    const fs::path root = folder_.path();
    std::optional<Child> bus;
    const std::string address = start_bus_with_file_manager(bus);
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    ASSERT_TRUE(reveal_file(target_, "velmir-agent-41-host-2_TIME7").ok());
    ASSERT_TRUE(appears(root / "shown"));
    EXPECT_EQ(read_all(root / "startup-ids"), "velmir-agent-41-host-2_TIME7\n");
    EXPECT_EQ(
        read_all(root / "shown"),
        "file://" + root.string() + "/out%20put%20%22quoted%22/report%20%22v2%22.pdf.velmir\n");
    EXPECT_FALSE(fs::exists(root / "recorded"));
}

TEST_F(FileReveal, TheCommandAnswersNoFileBeforeAnyRunThenShowsTheLastGoodOutput) {
    const fs::path root = folder_.path();
    auto state = std::make_shared<AppState>();
    state->engine_client.socket_path = (root / "no-engine.sock").string();
    state->engine_client.owner_uid = ::geteuid();
    test::CommandApp app(state);
    const auto no_file = nlohmann::json{
        {"ok", false},
        {"error", engine_client::command_error_json(
                      engine_client::command_error(engine_client::AgentErrorCode::no_file))}};
    EXPECT_EQ(app.call("file_reveal", "main").second, no_file);
    EXPECT_EQ(app.call("file_reveal", "tools").second, no_file);

    // A run that succeeded left its output; a later one fails at the engine.
    state->file.last_output.with([&](auto& last) { last = target_; });
    const fs::path later = root / "later.txt";
    std::ofstream(later) << "later";
    store_chosen_file(state->file, inspect_dropped_paths({later}));
    ASSERT_FALSE(file_run_job({state->engine_client, state->account.session, state->file},
                              "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")
                     .ok());

    std::optional<Child> bus;
    const std::string address = start_bus_with_file_manager(bus);
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto answer = app.call("file_reveal", "main");
    EXPECT_EQ(answer.second, (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(appears(root / "shown"));
    EXPECT_EQ(
        read_all(root / "shown"),
        "file://" + root.string() + "/out%20put%20%22quoted%22/report%20%22v2%22.pdf.velmir\n");
    EXPECT_FALSE(fs::exists(root / "recorded"));
}

}  // namespace
}  // namespace velmir::agent::file
