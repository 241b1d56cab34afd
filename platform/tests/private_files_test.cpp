/*
 * Checks, against the real file system, how the helpers judge, create, read, write, rename, lock
 * and list entries. Each test sets up its own TempFolder, plants links, FIFOs, ACLs or other
 * owners there, then compares the returned verdict and often what is left on disk. write_text and
 * read_text use plain streams, so the compared content does not depend on the helpers under test.
 * The recurring rule is that a link at the final name is reported, refused or replaced, but not
 * followed.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "acl_helpers.hpp"
#include "other_account.hpp"
#include "temp_folder.hpp"

namespace velmir::platform {
namespace {

using test::TempFolder;

// The ACL texts below spell out the same number. No account has to exist for it, since chown takes
// a bare numeric id.
constexpr uid_t kOtherUid = 12345;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step looks at it. Existing content is replaced, and a failed write goes unreported.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The umask call hands back the old mask only while setting a new one, so the mask is swapped to 0
// and put straight back. It belongs to the whole process: a file made by another thread in between
// would get its mode bits unmasked.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file that cannot be opened gives an empty string, just like an empty file, so comparisons need
// a known, non-empty text.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EntryKind, ReadsThePathItselfNeverTheLinkTarget) {
    TempFolder tmp;
    ASSERT_TRUE(make_folder(tmp.join("dir")).ok());
    write_text(tmp.join("file"), "x");
    ASSERT_EQ(::symlink(tmp.join("dir").c_str(), tmp.join("link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.join("missing").c_str(), tmp.join("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(tmp.join("fifo").c_str(), 0600), 0);

    // A bare lstat resolves a link that ends in a slash and fails with ENOTDIR on "file/". The
    // rows with trailing slashes therefore check that entry_kind judges the name without them.
    const struct {
        const char* name;
        EntryKind kind;
    } cases[] = {{"dir", EntryKind::Folder},        {"file", EntryKind::File},
                 {"link-to-dir", EntryKind::Link},  {"dangling", EntryKind::Link},
                 {"fifo", EntryKind::Other},        {"absent", EntryKind::Absent},
                 {"link-to-dir/", EntryKind::Link}, {"link-to-dir//", EntryKind::Link},
                 {"dir/", EntryKind::Folder},       {"file/", EntryKind::File}};
    for (const auto& c : cases) {
        EXPECT_EQ(entry_kind(tmp.join(c.name)), c.kind) << c.name;
    }
    // A path through a plain file is not "absent": something is wrong with it.
    EXPECT_EQ(entry_kind(tmp.join("file/below")), std::nullopt);
}

// One way of opening up a folder and the verdict it must lead to. widen gets a folder that
// make_private_folder has just made, so the row's change is the only difference from a private
// one.
struct AccessCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing. A failed
    // ASSERT_TRUE leaves only the lambda; the loop still goes on to compare the verdict.
    void (*widen)(const std::string& folder);
    FolderAccess expected;
};

const AccessCase kAccessCases[] = {
    {"private", [](const std::string&) {}, FolderAccess::Private},
    {"group read", [](const std::string& f) { ::chmod(f.c_str(), 0740); }, FolderAccess::TooOpen},
    {"other execute", [](const std::string& f) { ::chmod(f.c_str(), 0701); },
     FolderAccess::TooOpen},
    {"named user in the access ACL",
     [](const std::string& f) {
         // The mask r-x also becomes the group bits of the mode, so this case would show even in
         // the plain mode.
         ASSERT_TRUE(test::set_acl(f, "u::rwx,u:12345:r-x,g::---,m::r-x,o::---", ACL_TYPE_ACCESS));
     },
     FolderAccess::TooOpen},
    {"named user with no rights in the access ACL",
     [](const std::string& f) {
         // The mask is empty, so the mode still reads 0700 and the named entry shows only in the
         // ACL itself. The entry alone makes the folder TooOpen, although it grants nothing.
         ASSERT_TRUE(test::set_acl(f, "u::rwx,u:12345:---,g::---,m::---,o::---", ACL_TYPE_ACCESS));
     },
     FolderAccess::TooOpen},
    {"default ACL handing new files to another user",
     [](const std::string& f) {
         // A default ACL leaves the folder's own mode at 0700 and acts on what is created inside
         // later, so it has to be read separately from the access ACL.
         ASSERT_TRUE(test::set_acl(f, "u::rwx,u:12345:rwx,g::---,m::rwx,o::---", ACL_TYPE_DEFAULT));
     },
     FolderAccess::TooOpen},
    {"default ACL that only repeats the owner",
     [](const std::string& f) {
         // A default ACL is not enough for TooOpen: this one gives new entries nothing beyond the
         // owner's rights.
         ASSERT_TRUE(test::set_acl(f, "u::rwx,g::---,o::---", ACL_TYPE_DEFAULT));
     },
     FolderAccess::Private},
    {"default ACL with group rights",
     [](const std::string& f) {
         // No user is named here; r-x for the owning group is enough by itself.
         ASSERT_TRUE(test::set_acl(f, "u::rwx,g::r-x,o::---", ACL_TYPE_DEFAULT));
     },
     FolderAccess::TooOpen},
};

TEST(FolderAccess, OwnerModeAndAclDecide) {
    for (const auto& c : kAccessCases) {
        // A fresh folder for each row, so that none starts from rights an earlier row widened.
        TempFolder tmp;
        const std::string folder = tmp.join("data");
        ASSERT_TRUE(make_private_folder(folder).ok()) << c.name;
        c.widen(folder);
        EXPECT_EQ(folder_access(folder), c.expected) << c.name;
    }
}

// Root can give a folder away and still open it: the owner alone decides.
TEST(FolderAccess, AFolderGivenToAnotherAccountIsTooOpen) {
    if (!test::running_as_root()) {
        GTEST_SKIP() << "only root can give a folder away; AFolderOfAnotherAccount* covers an "
                        "ordinary user";
    }
    TempFolder tmp;
    const std::string folder = tmp.join("data");
    ASSERT_TRUE(make_private_folder(folder).ok());
    // The mode stays 0700 and no ACL is added, so the verdict can come only from the changed
    // owner.
    ASSERT_EQ(::chown(folder.c_str(), kOtherUid, kOtherUid), 0);
    EXPECT_EQ(folder_access(folder), FolderAccess::TooOpen);
}

// Whoever runs the test: a folder of another account that this one cannot even open is judged on
// its owner, so it is TooOpen (a reset can set it aside), never Unreadable.
TEST(FolderAccess, AFolderOfAnotherAccountThatCannotBeOpenedIsTooOpen) {
    TempFolder tmp;
    const auto folder = test::private_folder_of_another_account(tmp);
    if (!folder) GTEST_SKIP() << test::kNoFolderOfAnotherAccount;
    // The lambda reports through its string: empty means TooOpen, otherwise it carries the number
    // of the verdict it got.
    EXPECT_EQ(test::run_as_other_account([&]() -> std::string {
                  const FolderAccess access = folder_access(*folder);
                  return access == FolderAccess::TooOpen
                             ? ""
                             : "judged " + std::to_string(static_cast<int>(access));
              }),
              "");
}

TEST(FolderAccess, ALinkToAPrivateFolderIsNotAFolder) {
    TempFolder tmp;
    ASSERT_TRUE(make_private_folder(tmp.join("data")).ok());
    ASSERT_EQ(::symlink(tmp.join("data").c_str(), tmp.join("link").c_str()), 0);
    // The target is private, so following the link would give Private. A link and a missing entry
    // share one verdict here; entry_kind tells them apart.
    EXPECT_EQ(folder_access(tmp.join("link")), FolderAccess::Unreadable);
    EXPECT_EQ(folder_access(tmp.join("absent")), FolderAccess::Unreadable);
}

TEST(EnsurePrivateFolder, MakesWhatIsMissingAndJudgesWhatIsThere) {
    TempFolder tmp;
    ASSERT_TRUE(make_private_folder(tmp.join("real")).ok());
    ASSERT_EQ(::symlink(tmp.join("real").c_str(), tmp.join("link").c_str()), 0);
    write_text(tmp.join("file"), "x");
    ASSERT_TRUE(make_folder(tmp.join("open")).ok());
    // Set by chmod, since the umask could have narrowed the mode given at creation.
    ASSERT_EQ(::chmod(tmp.join("open").c_str(), 0755), 0);
    // The two rows ending in "new" under a and c must be made, parents included. "link/" would
    // reach the private folder behind it if the kernel resolved the slash, and "file/new" has a
    // plain file where its parent should be.
    const struct {
        const char* path;
        FolderAccess expected;
    } cases[] = {
        {"a/b/new", FolderAccess::Private}, {"c/new//", FolderAccess::Private},
        {"real", FolderAccess::Private},    {"open", FolderAccess::TooOpen},
        {"link", FolderAccess::Unreadable}, {"link/", FolderAccess::Unreadable},
        {"file", FolderAccess::Unreadable}, {"file/new", FolderAccess::Unreadable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensure_private_folder(tmp.join(c.path)), c.expected) << c.path;
    }
    // Parents are ordinary folders; only the named one is private.
    struct stat st {};
    ASSERT_EQ(::lstat(tmp.join("a").c_str(), &st), 0);
    // With a umask of 022 this is 0755, with 077 it is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~current_umask());
    ASSERT_EQ(::lstat(tmp.join("c/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MakePrivateFolder, DoesNotInheritTheParentsDefaultAcl) {
    TempFolder tmp;
    // Entries created below a folder with a default ACL take it over. A new folder that kept the
    // entry for user 12345 would be TooOpen, as in the table above.
    ASSERT_TRUE(test::set_acl(tmp.path().string(), "u::rwx,u:12345:rwx,g::r-x,m::rwx,o::r-x",
                              ACL_TYPE_DEFAULT));
    const std::string folder = tmp.join("data");
    ASSERT_TRUE(make_private_folder(folder).ok());
    EXPECT_EQ(folder_access(folder), FolderAccess::Private);
    // Unlike ensure_private_folder, this call does not accept a folder already there, nor does it
    // make a missing parent.
    EXPECT_EQ(make_private_folder(folder), FsError::Exists);
    EXPECT_EQ(make_private_folder(tmp.join("missing/data")), FsError::NotFound);
}

TEST(ReadFileBounded, ReadsUpToTheLimitAndRefusesWhatIsNoPlainFile) {
    TempFolder tmp;
    write_text(tmp.join("file"), "abcdef");
    // The limit cuts the result short instead of failing: six bytes with a limit of 4 give the
    // first four.
    const auto first_four = read_file_bounded(tmp.join("file"), 4);
    ASSERT_TRUE(first_four.ok());
    EXPECT_EQ(std::string(first_four->begin(), first_four->end()), "abcd");
    const auto whole = read_file_bounded(tmp.join("file"), 100);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->size(), 6u);

    ASSERT_EQ(::symlink(tmp.join("file").c_str(), tmp.join("link").c_str()), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here: an ordinary
    // open would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(tmp.join("fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_file_bounded(tmp.join("link"), 100), FsError::Failed);
    EXPECT_EQ(read_file_bounded(tmp.join("fifo"), 100), FsError::Failed);
    EXPECT_EQ(read_file_bounded(tmp.path().string(), 100), FsError::Failed);
    EXPECT_EQ(read_file_bounded(tmp.join("absent"), 100), FsError::NotFound);
}

TEST(ReadUserFileBounded, FollowsLinkedFoldersButNeverALinkAtTheFileOrAnythingButAFile) {
    TempFolder tmp;
    ASSERT_TRUE(make_folder(tmp.join("real")).ok());
    write_text(tmp.join("real/file"), "abcdef");
    ASSERT_EQ(::symlink(tmp.join("real").c_str(), tmp.join("linked").c_str()), 0);
    // A folder linked in on the way is the user's own arrangement.
    const auto through_folder = read_user_file_bounded(tmp.join("linked/file"), 100);
    ASSERT_TRUE(through_folder.ok());
    EXPECT_EQ(std::string(through_folder->begin(), through_folder->end()), "abcdef");
    const auto first_four = read_user_file_bounded(tmp.join("real/file"), 4);
    ASSERT_TRUE(first_four.ok());
    EXPECT_EQ(first_four->size(), 4u);

    ASSERT_EQ(::symlink(tmp.join("real/file").c_str(), tmp.join("link").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", tmp.join("zero").c_str()), 0);
    ASSERT_EQ(::mkfifo(tmp.join("fifo").c_str(), 0600), 0);
    // Each would hold a reader up for ever, or hand it another file's bytes.
    for (const char* name : {"link", "zero", "fifo", "real"}) {
        EXPECT_EQ(read_user_file_bounded(tmp.join(name), 100), FsError::Failed) << name;
    }
    // With no link in between, the refusal has to come from the kind of entry, a character device.
    EXPECT_EQ(read_user_file_bounded("/dev/zero", 100), FsError::Failed);
    EXPECT_EQ(read_user_file_bounded(tmp.join("absent"), 100), FsError::NotFound);
}

TEST(WriteFileReplacing, ReplacesTheNameAndFollowsNoLinkPlantedBesideIt) {
    TempFolder tmp;
    const std::string path = tmp.join("settings.json");
    const std::vector<std::uint8_t> first = {'o', 'n', 'e'};
    const std::vector<std::uint8_t> second = {'t', 'w', 'o'};
    ASSERT_TRUE(write_file_replacing(path, first).ok());
    EXPECT_EQ(read_text(path), "one");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Links at the names a writer might use for its temporary file, and at the name itself: the
    // file they lead to keeps its content, the link at the name is replaced by a file.
    write_text(tmp.join("victim"), "victim");
    // These are settings.json.tmp, settings.json~ and .settings.json.tmp. A writer that followed
    // one of them would put "two" into victim, which the check of victim further down would show.
    for (const std::string& name : {path + ".tmp", path + "~", tmp.join(".settings.json.tmp")}) {
        ASSERT_EQ(::symlink(tmp.join("victim").c_str(), name.c_str()), 0) << name;
    }
    ASSERT_TRUE(write_file_replacing(path, second).ok());
    EXPECT_EQ(read_text(path), "two");
    const std::string elsewhere = tmp.join("elsewhere");
    ASSERT_EQ(::symlink(tmp.join("victim").c_str(), elsewhere.c_str()), 0);
    ASSERT_TRUE(write_file_replacing(elsewhere, first).ok());
    EXPECT_EQ(entry_kind(elsewhere), EntryKind::File);
    EXPECT_EQ(read_text(elsewhere), "one");
    EXPECT_EQ(read_text(tmp.join("victim")), "victim");

    // Nothing of the temporary files is left, after a success or a failure.
    ASSERT_TRUE(make_folder(tmp.join("folder")).ok());
    // The failure case: a file cannot be renamed over a folder, so the folder must still be there
    // afterwards.
    EXPECT_FALSE(write_file_replacing(tmp.join("folder"), first).ok());
    EXPECT_EQ(entry_kind(tmp.join("folder")), EntryKind::Folder);
    const auto entries = list_folder(tmp.path().string());
    ASSERT_TRUE(entries.has_value());
    for (const FolderEntry& entry : *entries) {
        // The link planted at settings.json.tmp matches both name tests and belongs there, so only
        // a plain file counts as a leftover.
        EXPECT_FALSE(entry.name.starts_with("settings.json.") && entry.name.ends_with(".tmp") &&
                     entry.kind == EntryKind::File)
            << entry.name;
        // The dot keeps the folder itself, named just "folder", out of this check.
        EXPECT_FALSE(entry.name.starts_with("folder.")) << entry.name;
    }
}

TEST(WriteNewFile, CreatesAPrivateFileAndNeverTouchesAnExistingOne) {
    TempFolder tmp;
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    ASSERT_TRUE(write_new_file(tmp.join("new"), bytes).ok());
    struct stat st {};
    ASSERT_EQ(::stat(tmp.join("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(tmp.join("new")), std::string("\x01\x02\x03"));

    write_text(tmp.join("old"), "old");
    EXPECT_EQ(write_new_file(tmp.join("old"), bytes), FsError::Exists);
    EXPECT_EQ(read_text(tmp.join("old")), "old");

    // Not even through a dangling link, which would otherwise create its target.
    ASSERT_EQ(::symlink(tmp.join("target").c_str(), tmp.join("link").c_str()), 0);
    EXPECT_FALSE(write_new_file(tmp.join("link"), bytes).ok());
    EXPECT_EQ(entry_kind(tmp.join("target")), EntryKind::Absent);
}

TEST(RenameAndLink, CreateOnlyFormsNeverReplace) {
    TempFolder tmp;
    write_text(tmp.join("a"), "a");
    write_text(tmp.join("b"), "b");
    EXPECT_EQ(link_file(tmp.join("a"), tmp.join("b")), FsError::Exists);
    EXPECT_EQ(rename_no_replace(tmp.join("a"), tmp.join("b")), FsError::Exists);
    // A refused call must leave both names and both contents as they were.
    EXPECT_EQ(read_text(tmp.join("a")), "a");
    EXPECT_EQ(read_text(tmp.join("b")), "b");

    EXPECT_TRUE(link_file(tmp.join("a"), tmp.join("c")).ok());
    EXPECT_EQ(read_text(tmp.join("c")), "a");
    EXPECT_TRUE(rename_no_replace(tmp.join("c"), tmp.join("d")).ok());
    EXPECT_EQ(entry_kind(tmp.join("c")), EntryKind::Absent);

    // The form that may overwrite: b held "b" and now gets the content of a. That a can still be
    // moved also shows that link_file left the old name in place.
    EXPECT_TRUE(replace_file(tmp.join("a"), tmp.join("b")).ok());
    EXPECT_EQ(read_text(tmp.join("b")), "a");
    EXPECT_EQ(entry_kind(tmp.join("a")), EntryKind::Absent);
}

TEST(RemoveFile, TellsAbsenceApartAndNeverRemovesAFolder) {
    TempFolder tmp;
    write_text(tmp.join("f"), "x");
    ASSERT_TRUE(make_folder(tmp.join("dir")).ok());
    EXPECT_TRUE(remove_file(tmp.join("f")).ok());
    EXPECT_EQ(remove_file(tmp.join("f")), FsError::NotFound);
    // The folder is empty, so it is refused for being a folder and not for what it holds.
    EXPECT_EQ(remove_file(tmp.join("dir")), FsError::Failed);
    EXPECT_EQ(entry_kind(tmp.join("dir")), EntryKind::Folder);
}

// Classic fcntl record locks belong to the process and would let the second call through, so the
// lock has to belong to each opening of the file.
TEST(LockFile, TwoLocksOnOneFileExcludeEachOtherInOneProcess) {
    TempFolder tmp;
    const std::string path = tmp.join("x.lock");
    auto first = lock_file(path);
    ASSERT_TRUE(first.has_value());

    std::promise<void> second_locked;
    auto locked = second_locked.get_future();
    std::thread waiter([&] {
        // Blocks until first is released, hence the separate thread. This lock is dropped when the
        // lambda returns.
        auto second = lock_file(path);
        ASSERT_TRUE(second.has_value());
        second_locked.set_value();
    });
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    first.reset();
    EXPECT_EQ(locked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    waiter.join();

    // After the join both locks are gone, so a refusal comes from the link and not from a lock
    // still held.
    ASSERT_EQ(::symlink(path.c_str(), tmp.join("link.lock").c_str()), 0);
    EXPECT_FALSE(lock_file(tmp.join("link.lock")).has_value());
}

TEST(ListFolder, GivesEachEntrysKindAndModificationTime) {
    TempFolder tmp;
    write_text(tmp.join("f"), "x");
    ASSERT_TRUE(make_folder(tmp.join("d")).ok());
    ASSERT_EQ(::symlink("f", tmp.join("l").c_str()), 0);
    // Access time first, then modification time, far apart so that a mix-up shows. The 500
    // nanoseconds check that the fraction of a second is kept.
    const timespec times[2] = {{1000, 0}, {1'700'000'000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.join("f").c_str(), times, 0), 0);

    auto entries = list_folder(tmp.path().string());
    ASSERT_TRUE(entries.has_value());
    // Exactly three, so "." and ".." are not reported.
    ASSERT_EQ(entries->size(), 3u);
    for (const auto& e : *entries) {
        if (e.name == "f") {
            EXPECT_EQ(e.kind, EntryKind::File);
            EXPECT_EQ(e.modified.time_since_epoch(),
                      std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(500));
        } else {
            EXPECT_EQ(e.kind, e.name == "d" ? EntryKind::Folder : EntryKind::Link);
        }
    }
    EXPECT_FALSE(list_folder(tmp.join("l")).has_value());
}

}  // namespace
}  // namespace velmir::platform
