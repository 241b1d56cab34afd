#include "key-provider/data_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "acl_helpers.hpp"
#include "file_widenings.hpp"
#include "folder_swapper.hpp"
#include "key-provider/error_kinds.hpp"
#include "other_account.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

namespace fs = std::filesystem;
using velmir::test::TempFolder;

// Private to this account, as the engine writes its files.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const Bytes kBytes = {'n', 'e', 'w'};

TEST(DataFolder, TheDefaultFolderIsTheSystemsStateFolder) {
    auto folder = default_data_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder.value(), "/var/lib/velmir/identity");
}

TEST(EnsureDataFolder, CreatesMissingParentsThenAPrivateFolder) {
    TempFolder tmp;
    const std::string folder = tmp.join("a/b/identity");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    EXPECT_EQ(mode_of(tmp.join("a")) & 0700, 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::Usable);
    // Again, on the folder as it now is.
    EXPECT_TRUE(ensure_data_folder(folder).ok());
}

TEST(EnsureDataFolder, ATrailingSeparatorNamesTheSameFolderNotAParent) {
    TempFolder tmp;
    const std::string folder = tmp.join("a/identity");
    ASSERT_TRUE(ensure_data_folder(folder + "//").ok());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::Usable);
}

// One way each in which a folder can fail its check.
struct Widening {
    const char* name;
    void (*apply)(const std::string& folder);
};

const Widening kWidenings[] = {
    {"group bits", [](const std::string& f) { ::chmod(f.c_str(), 0750); }},
    {"other bits", [](const std::string& f) { ::chmod(f.c_str(), 0703); }},
    {"an ACL entry",
     [](const std::string& f) {
         ASSERT_TRUE(
             velmir::test::set_acl(f, "u::rwx,u:12345:r--,g::---,m::r--,o::---", ACL_TYPE_ACCESS));
     }},
};

// Another account could have put or swapped in what a folder that fails its check holds: its
// files are neither written, locked nor read; only the unchecked reader of reports sees them.
TEST(DataFolderChecks, ATooOpenFolderRefusesReadsWritesAndLocks) {
    for (const auto& w : kWidenings) {
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        const std::string file = folder + "/state.sealed";
        ASSERT_TRUE(ensure_data_folder(folder).ok());
        write_text(file, "old");
        w.apply(folder);

        EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::TooOpen) << w.name;
        EXPECT_EQ(ensure_data_folder(folder).error(), fail::kFolderPermissions) << w.name;
        EXPECT_EQ(write_file_replace(file, kBytes).error(), fail::kFolderPermissions) << w.name;
        EXPECT_EQ(write_file_new(folder + "/identity.sealed", kBytes).error(),
                  fail::kFolderPermissions)
            << w.name;
        EXPECT_EQ(lock_data_file(file + ".lock").error(), fail::kFolderPermissions) << w.name;
        EXPECT_EQ(read_data_file(file).error(), fail::kFolderPermissions) << w.name;
        EXPECT_EQ(read_data_file(folder + "/absent").error(), fail::kFolderPermissions) << w.name;
        auto report = read_file_without_folder_check(file);
        ASSERT_TRUE(report.ok()) << w.name;
        EXPECT_EQ(*report.value(), Bytes({'o', 'l', 'd'})) << w.name;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.sealed"}) << w.name;
    }
}

// A private folder is not enough: a file in it that another account could have written, or can
// read, is neither read nor locked (a lock another account can take would hold every update up).
// A replacement puts a private file in its place.
TEST(DataFiles, AFileOpenToAnotherAccountIsNeitherReadNorLocked) {
    for (const auto& w : velmir::test::kFileWidenings) {
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        const std::string file = folder + "/identity.sealed";
        const std::string lock = folder + "/state.sealed.lock";
        ASSERT_TRUE(ensure_data_folder(folder).ok());
        write_text(file, "old");
        ASSERT_TRUE(lock_data_file(lock).ok());
        if (!w.apply(file) || !w.apply(lock)) continue;

        // Judged with its files, the folder is too open: a reset sets it aside.
        EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::TooOpen) << w.name;
        const auto read = read_data_file(file);
        EXPECT_TRUE(!read.ok() && read.error() == fail::kFolderPermissions) << w.name;
        const auto locked = lock_data_file(lock);
        EXPECT_TRUE(!locked.ok() && locked.error() == fail::kFolderPermissions) << w.name;
        EXPECT_EQ(read_text(file), "old") << w.name;

        ASSERT_TRUE(write_file_replace(file, kBytes).ok()) << w.name;
        EXPECT_EQ(*read_data_file(file).value(), kBytes) << w.name;
        EXPECT_EQ(mode_of(file), 0600u) << w.name;
        ASSERT_EQ(::unlink(lock.c_str()), 0);
        EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::Usable) << w.name;
    }
}

// Root can give the folder away and still read it: reads, writes and locks are refused on the
// owner alone.
TEST(DataFolderChecks, AFolderGivenToAnotherAccountRefusesReadsWritesAndLocks) {
    if (!velmir::test::running_as_root()) {
        GTEST_SKIP() << "only root can give a folder away and still read it";
    }
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    const std::string file = folder + "/state.sealed";
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    write_text(file, "old");
    ASSERT_EQ(::chown(folder.c_str(), 12345, 0), 0);

    EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::TooOpen);
    EXPECT_EQ(ensure_data_folder(folder).error(), fail::kFolderPermissions);
    EXPECT_EQ(write_file_replace(file, kBytes).error(), fail::kFolderPermissions);
    EXPECT_EQ(write_file_new(folder + "/identity.sealed", kBytes).error(),
              fail::kFolderPermissions);
    EXPECT_EQ(lock_data_file(file + ".lock").error(), fail::kFolderPermissions);
    EXPECT_EQ(read_data_file(file).error(), fail::kFolderPermissions);
    EXPECT_EQ(*read_file_without_folder_check(file).value(), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.sealed"});
}

// Whoever runs the test: a folder of another account that this one cannot open is too open, the
// answer that lets a reset set it aside, not a storage failure.
TEST(DataFolderChecks, AFolderOfAnotherAccountThatCannotBeOpenedIsTooOpen) {
    TempFolder tmp;
    const auto folder = velmir::test::private_folder_of_another_account(tmp);
    if (!folder) GTEST_SKIP() << velmir::test::kNoFolderOfAnotherAccount;
    EXPECT_EQ(velmir::test::run_as_other_account([&]() -> std::string {
                  std::string wrong;
                  const auto state = check_data_folder(*folder);
                  if (!state.ok() || state.value() != DataFolderState::TooOpen) {
                      wrong += "check not TooOpen; ";
                  }
                  const auto ensured = ensure_data_folder(*folder);
                  if (ensured.ok() || ensured.error() != fail::kFolderPermissions) {
                      wrong += "ensure not FolderPermissions; ";
                  }
                  const auto read = read_data_file(*folder + "/state.sealed");
                  if (read.ok() || read.error() != fail::kFolderPermissions) {
                      wrong += "read not FolderPermissions; ";
                  }
                  return wrong;
              }),
              "");
}

// The data folder swapped for a link to another folder after it was made: reads do not follow
// it, so another folder's older "state.sealed" cannot roll the state back.
TEST(DataFiles, ReadsNeverFollowAFolderSwappedForALink) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    ASSERT_TRUE(ensure_data_folder(tmp.join("older")).ok());
    write_text(tmp.join("older/state.sealed"), "older state");
    ASSERT_EQ(::rename(folder.c_str(), tmp.join("moved").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.join("older").c_str(), folder.c_str()), 0);

    const auto read = read_data_file(folder + "/state.sealed");
    EXPECT_FALSE(read.ok() && read.value().has_value()) << "read the other folder's file";
}

// Whoever owns an ancestor of the data folder swaps it, again and again, with a folder open to
// others (renameat2 RENAME_EXCHANGE) while files are written: each write checks the folder once
// and makes every later step through that checked folder, so no file lands in the other folder,
// and a write either lands in the data folder or fails without leaving anything behind.
TEST(DataFiles, WritesNeverLandInAFolderSwappedInAfterTheCheck) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    const std::string decoy = tmp.join("decoy");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    ASSERT_EQ(::mkdir(decoy.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(decoy.c_str(), 0777), 0);
    const ino_t real_inode = velmir::test::inode_of(folder);

    velmir::test::FolderSwapper swapper(folder, decoy);
    ASSERT_TRUE(swapper.swapping()) << "this file system cannot exchange two folders";
    constexpr int kWrites = 300;
    std::vector<bool> written(kWrites, false);
    for (int i = 0; i < kWrites; ++i) {
        // Every fourth write goes to the state file, the one whose rollback matters most.
        const std::string name =
            i % 4 == 0 ? std::string(kStateFileName) : "file-" + std::to_string(i);
        const std::string target = folder + "/" + name;
        if (i % 2 == 0) {
            written[static_cast<std::size_t>(i)] =
                write_file_replace(target, Bytes{static_cast<std::uint8_t>(i)}).ok();
        } else {
            const auto made = write_file_new(target, Bytes{static_cast<std::uint8_t>(i)});
            written[static_cast<std::size_t>(i)] =
                made.ok() && made.value() == WriteNewOutcome::Created;
        }
    }
    const int swaps = swapper.stop();
    EXPECT_GT(swaps, 0);
    // Put the data folder back under its own name, whichever place the swaps left it in.
    const std::string real = velmir::test::inode_of(folder) == real_inode ? folder : decoy;
    const std::string other = real == folder ? decoy : folder;

    int landed = 0;
    std::uint8_t last_state = 0;
    bool state_written = false;
    std::vector<std::string> expected;
    for (int i = 0; i < kWrites; ++i) {
        if (!written[static_cast<std::size_t>(i)]) continue;
        ++landed;
        if (i % 4 == 0) {
            last_state = static_cast<std::uint8_t>(i);
            state_written = true;
        } else {
            expected.push_back("file-" + std::to_string(i));
        }
    }
    if (state_written) expected.emplace_back(kStateFileName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(other), std::vector<std::string>{})
        << landed << " of " << kWrites << " writes succeeded, " << swaps << " swaps";
    // Exactly the writes that succeeded, no temporary file and nothing of a failed write.
    EXPECT_EQ(names_in(real), expected);
    if (state_written) {
        EXPECT_EQ(read_text(real + "/" + kStateFileName),
                  std::string(1, static_cast<char>(last_state)));
    }
}

// Whoever owns an ancestor of the data folder swaps it, again and again, with a folder that holds
// an older "state.sealed" and fails the check: each read checks the very folder it reads from, so
// the older file, which would roll the key-version floors back, is never taken.
TEST(DataFiles, ReadsNeverTakeAFileFromAFolderSwappedInAfterTheCheck) {
    const struct {
        const char* name;
        bool needs_root;
        int (*spoil)(const char* folder);
    } decoys[] = {
        {"open to others", false, [](const char* f) { return ::chmod(f, 0777); }},
        {"another account's", true, [](const char* f) { return ::chown(f, 12345, 12345); }},
    };
    for (const auto& d : decoys) {
        if (d.needs_root && !velmir::test::running_as_root()) continue;
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        const std::string decoy = tmp.join("decoy");
        ASSERT_TRUE(ensure_data_folder(folder).ok());
        ASSERT_TRUE(ensure_data_folder(decoy).ok());
        write_text(folder + "/" + kStateFileName, "current");
        write_text(decoy + "/" + kStateFileName, "older");
        ASSERT_EQ(d.spoil(decoy.c_str()), 0) << d.name;

        velmir::test::FolderSwapper swapper(folder, decoy);
        ASSERT_TRUE(swapper.swapping()) << "this file system cannot exchange two folders";
        int current = 0;
        int older = 0;
        int refused = 0;
        // At least 300 reads, and on until one fell on the data folder itself: the swaps leave it
        // under its name only now and then.
        for (int i = 0; i < 20000 && (i < 300 || current == 0); ++i) {
            const auto read = read_data_file(folder + "/" + kStateFileName);
            if (!read.ok() || !read.value()) {
                ++refused;
                continue;
            }
            const std::string text(read.value()->begin(), read.value()->end());
            ++(text == "current" ? current : older);
        }
        const int swaps = swapper.stop();
        EXPECT_EQ(older, 0) << d.name << ": " << current << " current, " << refused << " refused, "
                            << swaps << " swaps";
        EXPECT_GT(current, 0) << d.name << ": the data folder itself is still read; " << refused
                              << " refused, " << swaps << " swaps";
    }
}

TEST(DataFolderChecks, AFolderPathThatIsNoRealFolderIsNeverUsed) {
    TempFolder tmp;
    ASSERT_TRUE(ensure_data_folder(tmp.join("real")).ok());
    ASSERT_EQ(::symlink(tmp.join("real").c_str(), tmp.join("link").c_str()), 0);
    write_text(tmp.join("file"), "x");
    // A trailing separator must not make the link count as the folder it points to.
    for (const char* name : {"link", "file", "link/", "file/"}) {
        const std::string folder = tmp.join(name);
        EXPECT_EQ(check_data_folder(folder).value(), DataFolderState::NotAFolder) << name;
        EXPECT_EQ(ensure_data_folder(folder).error(), fail::kMalformed) << name;
        EXPECT_FALSE(write_file_replace(folder + "/state.sealed", kBytes).ok()) << name;
        EXPECT_FALSE(write_file_new(folder + "/identity.sealed", kBytes).ok()) << name;
        EXPECT_FALSE(lock_data_file(folder + "/state.sealed.lock").ok()) << name;
    }
    EXPECT_TRUE(names_in(tmp.join("real")).empty());
    EXPECT_EQ(check_data_folder(tmp.join("absent")).value(), DataFolderState::Absent);
}

TEST(DataFiles, AFileNameThatIsNoRegularFileIsNeitherReadWrittenNorRemoved) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    write_text(tmp.join("elsewhere"), "secret elsewhere");
    ASSERT_EQ(::symlink(tmp.join("elsewhere").c_str(), (folder + "/state.sealed").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "/client_cert.sealed").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(tmp.join("elsewhere").c_str(), (folder + "/x.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/identity.sealed").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder + "/y.lock").c_str(), 0600), 0);

    for (const char* name : {"state.sealed", "client_cert.sealed", "identity.sealed"}) {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(read_data_file(path).error(), fail::kMalformed) << name;
        EXPECT_EQ(write_file_replace(path, kBytes).error(), fail::kMalformed) << name;
        EXPECT_EQ(remove_data_file(path).error(), fail::kMalformed) << name;
        EXPECT_EQ(lock_data_file(path).error(), fail::kMalformed) << name;
    }
    EXPECT_EQ(lock_data_file(folder + "/x.lock").error(), fail::kMalformed);
    EXPECT_EQ(lock_data_file(folder + "/y.lock").error(), fail::kMalformed);
    EXPECT_EQ(read_text(tmp.join("elsewhere")), "secret elsewhere");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"client_cert.sealed", "identity.sealed",
                                                          "state.sealed", "x.lock", "y.lock"}));
}

TEST(DataFiles, ReadsAreBoundedAndAbsenceIsNoError) {
    TempFolder tmp;
    const std::string limit = tmp.join("limit");
    const std::string over = tmp.join("over");
    write_text(limit, std::string(kMaxDataFileSize, 'x'));
    write_text(over, std::string(kMaxDataFileSize + 1, 'x'));
    auto read = read_data_file(limit);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value()->size(), kMaxDataFileSize);
    EXPECT_EQ(read_data_file(over).error(), fail::kMalformed);
    auto absent = read_data_file(tmp.join("absent"));
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent.value().has_value());
    // Reads and removals never create the folder.
    EXPECT_FALSE(read_data_file(tmp.join("missing/state.sealed")).value().has_value());
    EXPECT_TRUE(remove_data_file(tmp.join("missing/state.sealed")).ok());
    EXPECT_EQ(check_data_folder(tmp.join("missing")).value(), DataFolderState::Absent);
}

TEST(DataFiles, CreateOnlyWritesNeverReplaceAndLeaveNoTemporaryFile) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    const std::string target = folder + "/identity.sealed";
    auto created = write_file_new(target, kBytes);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value(), WriteNewOutcome::Created);
    EXPECT_EQ(mode_of(target), 0600u);

    auto again = write_file_new(target, Bytes{'x'});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), WriteNewOutcome::TargetExists);
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"identity.sealed"});
}

TEST(DataFiles, ReplaceSwapsTheWholeFileAndRemoveAcceptsAbsence) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    const std::string target = folder + "/state.sealed";
    ASSERT_TRUE(write_file_replace(target, Bytes{'o', 'l', 'd'}).ok());
    ASSERT_TRUE(write_file_replace(target, kBytes).ok());
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.sealed"});
    EXPECT_TRUE(remove_data_file(target).ok());
    EXPECT_TRUE(remove_data_file(target).ok());
    EXPECT_TRUE(names_in(folder).empty());
}

TEST(DataFiles, TemporaryFilesAreNamedAfterTheirTarget) {
    TempFolder tmp;
    const std::string target = tmp.join("identity/state.sealed");
    auto temp = write_temp_file(target, kBytes);
    ASSERT_TRUE(temp.ok());
    const std::string name = fs::path(temp.value()).filename();
    ASSERT_EQ(name.size(), std::string("state.sealed.").size() + 11 + 4);
    EXPECT_TRUE(name.starts_with("state.sealed."));
    EXPECT_TRUE(name.ends_with(".tmp"));
    EXPECT_EQ(read_text(temp.value()), "new");
    EXPECT_NE(write_temp_file(target, kBytes).value(), temp.value());
}

}  // namespace
}  // namespace velmir::key_provider
