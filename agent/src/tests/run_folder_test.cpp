// The agent's folder and each run's folder in it: where they are made, that they are the user's
// alone, and what a start removes: the folders of runs that ended without removing theirs, never
// a folder a run still holds, and never an entry that is not a folder of this user.
#include "run_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "other_account.hpp"
#include "temp_folder.hpp"

namespace velmir::agent {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope (unset with none), and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct stat entry_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

void write_file(const fs::path& path, const std::string& text = "kept") {
    std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RunFolder, TheAgentsFolderIsTheUsersAloneInTheRuntimeElseTheTemporaryFolder) {
    test::TempFolder runtime;
    test::TempFolder temporary;
    const ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    const std::string own_name = "velmir-agent-" + std::to_string(::geteuid());

    const auto in_runtime = agent_folder(runtime.path());
    ASSERT_TRUE(in_runtime);
    EXPECT_EQ(*in_runtime, runtime.path() / "velmir-agent");
    const auto in_temporary = agent_folder(std::nullopt);
    ASSERT_TRUE(in_temporary);
    EXPECT_EQ(*in_temporary, temporary.path() / own_name);
    for (const fs::path& folder : {*in_runtime, *in_temporary}) {
        const struct stat info = entry_of(folder);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700U) << folder;
        EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
    }
    // Made already, it is used again; opened to others, it is closed first.
    write_file(*in_runtime / "note");
    ASSERT_EQ(::chmod(in_runtime->c_str(), 0755), 0);
    EXPECT_EQ(agent_folder(runtime.path()), in_runtime);
    EXPECT_EQ(entry_of(*in_runtime).st_mode & 07777, 0700U);
    EXPECT_EQ(read_file(*in_runtime / "note"), "kept");
}

// A temporary folder in which, or on the way to which, another account may rename what a folder
// holds is never used: that account could move the agent's folder away after the start and put
// one of its own in its place, and the agent would write its pages there. One others may write
// with the sticky bit, as /tmp, is.
TEST(RunFolder, ATemporaryFolderWhereAnotherAccountMayRenameIsNeverUsed) {
    test::TempFolder top;
    const std::string own_name = "velmir-agent-" + std::to_string(::geteuid());
    const auto folder_with = [&](const std::string& name, mode_t mode) {
        const fs::path folder = top.path() / name;
        fs::create_directories(folder);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
        return folder;
    };
    struct Case {
        std::string what;
        std::function<std::optional<fs::path>()> temporary;  // none: not checked as this account
        bool used;
    };
    const std::vector<Case> cases{
        {"anyone may write it, no sticky bit", [&] { return folder_with("loose", 0777); }, false},
        {"its group may write it", [&] { return folder_with("group", 0770); }, false},
        {"a folder of the user's inside one that anyone may write",
         [&] {
             folder_with("loose-above", 0777);
             return folder_with("loose-above/mine", 0700);
         },
         false},
        {"reached through a link, into one that anyone may write",
         [&]() -> std::optional<fs::path> {
             const fs::path loose = folder_with("linked-loose", 0777);
             const fs::path link = top.path() / "link";
             if (::symlink(loose.c_str(), link.c_str()) != 0) return std::nullopt;
             return link;
         },
         false},
        {"another account's, sticky",
         [&]() -> std::optional<fs::path> {
             if (!test::running_as_root()) return std::nullopt;
             const fs::path folder = folder_with("theirs", 01777);
             if (::chown(folder.c_str(), test::kNobodyUid, test::kNogroupGid) != 0) {
                 return std::nullopt;
             }
             return folder;
         },
         false},
        {"anyone may write it, sticky", [&] { return folder_with("sticky", 01777); }, true},
        {"the user's own", [&] { return folder_with("own", 0700); }, true},
    };
    for (const Case& c : cases) {
        const auto temporary = c.temporary();
        if (!temporary) {
            std::cout << "not checked (needs root): " << c.what << "\n";
            continue;
        }
        const ScopedVariable tmpdir("TMPDIR", temporary->string());
        const auto made = agent_folder(std::nullopt);
        if (c.used) {
            EXPECT_EQ(made, fs::canonical(*temporary) / own_name) << c.what;
        } else {
            EXPECT_FALSE(made) << c.what;
            EXPECT_FALSE(fs::exists(*temporary / own_name)) << c.what;
        }
    }
}

// A name that is not a real folder of this user is never used, and nothing is done to it.
TEST(RunFolder, AnAgentsFolderThatIsNotTheUsersOwnIsNeverUsed) {
    test::TempFolder runtime;
    test::TempFolder elsewhere;
    write_file(elsewhere.path() / "target");
    struct Case {
        std::string what;
        std::function<bool(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a link to a folder",
         [&](const fs::path& at) { return ::symlink(elsewhere.path().c_str(), at.c_str()) == 0; }},
        {"a file",
         [](const fs::path& at) {
             write_file(at);
             return true;
         }},
        {"another account's folder",
         [](const fs::path& at) {
             return test::running_as_root() && ::mkdir(at.c_str(), 0700) == 0 &&
                    ::chown(at.c_str(), test::kNobodyUid, test::kNogroupGid) == 0;
         }},
    };
    for (const Case& c : cases) {
        const fs::path at = runtime.path() / "velmir-agent";
        if (!c.plant(at)) {
            std::cout << "not checked (needs root): " << c.what << "\n";
            continue;
        }
        const struct stat before = entry_of(at);
        EXPECT_FALSE(agent_folder(runtime.path())) << c.what;
        const struct stat after = entry_of(at);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
        std::error_code ignored;
        fs::remove(at, ignored);
    }
    EXPECT_EQ(read_file(elsewhere.path() / "target"), "kept");
    EXPECT_EQ(entry_of(elsewhere.path()).st_mode & 07777, 0700U);
}

TEST(RunFolder, ARunsFolderIsPrivateAndGoesWithEverythingInIt) {
    test::TempFolder runtime;
    const auto agent = agent_folder(runtime.path());
    ASSERT_TRUE(agent);
    fs::path path;
    {
        auto run = RunFolder::make(*agent);
        ASSERT_TRUE(run);
        path = run->path();
        EXPECT_EQ(path.parent_path(), *agent);
        EXPECT_TRUE(path.filename().string().starts_with("run-"));
        EXPECT_EQ(entry_of(path).st_mode & 07777, 0700U);
        fs::create_directories(path / "page" / "inner");
        write_file(path / "page" / "inner" / "sign-in.html");
        write_file(path / "main-tray.png");
        // Moved, the folder stays.
        RunFolder moved(std::move(*run));
        EXPECT_EQ(moved.path(), path);
        EXPECT_TRUE(fs::exists(path / "main-tray.png"));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(*agent));
}

// What a start finds in the agent's folder: the folders of ended runs go, with what they hold
// (a link in one goes as a link, its target stays); a run that still holds its folder, and every
// entry that is no folder of this user, stay as they are.
TEST(RunFolder, AStartRemovesOnlyTheFoldersOfRunsThatEnded) {
    test::TempFolder runtime;
    test::TempFolder elsewhere;
    write_file(elsewhere.path() / "target");
    const auto agent = agent_folder(runtime.path());
    ASSERT_TRUE(agent);

    const fs::path ended = *agent / "run-Ab12Cd";
    fs::create_directories(ended / "sign-in-x1y2z3");
    write_file(ended / "sign-in-x1y2z3" / "sign-in.html");
    write_file(ended / "main-tray.png");
    ASSERT_EQ(::symlink((elsewhere.path() / "target").c_str(), (ended / "link").c_str()), 0);
    auto live = RunFolder::make(*agent);
    ASSERT_TRUE(live);
    write_file(live->path() / "main-tray.png");
    const fs::path link = *agent / "run-Link01";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
    write_file(*agent / "run-File01");
    const fs::path other_name = *agent / "run-longer-name";
    fs::create_directories(other_name);
    write_file(other_name / "note");
    const fs::path foreign = *agent / "run-Other1";
    fs::create_directories(foreign);
    write_file(foreign / "note");
    const bool foreign_planted =
        test::running_as_root() &&
        ::chown((foreign / "note").c_str(), test::kNobodyUid, test::kNogroupGid) == 0 &&
        ::chown(foreign.c_str(), test::kNobodyUid, test::kNogroupGid) == 0;

    auto next = RunFolder::make(*agent);
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(read_file(elsewhere.path() / "target"), "kept");
    EXPECT_TRUE(fs::exists(live->path() / "main-tray.png"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(*agent / "run-File01"), "kept");
    EXPECT_EQ(read_file(other_name / "note"), "kept");
    if (foreign_planted) {
        EXPECT_EQ(read_file(foreign / "note"), "kept");
    } else {
        std::cout << "not checked (needs root): another account's run folder\n";
    }
}

}  // namespace
}  // namespace velmir::agent
