/*
 * Tests, on real folders and with a clock set by hand, how old temporary files are removed and how
 * a data folder is renamed out of the way. Leftover files are stamped with one fixed time and the
 * code under test gets a clock set relative to it, so ages and the seconds in quarantine names are
 * exact. Table-driven tests build a fresh temporary folder per case, so one case cannot affect the
 * next. The last test instead exchanges two folders while the call runs, and looks at what ended
 * up where once the exchanging has stopped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "folder_swapper.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "manual_clock.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using velmir::test::ManualClock;
using velmir::test::TempFolder;

const platform::WallTime kStamp{seconds(1'750'000'000)};

// Sets the modification time of the path itself (of a link, not of its target).
void set_time(const std::string& path, platform::WallTime modified) {
    const auto since = modified.time_since_epoch();
    // The cast truncates toward zero, so a time before 1970 with a fraction would leave a negative
    // nanosecond part, which utimensat rejects. Pass whole seconds or times from 1970 on.
    const auto whole = std::chrono::duration_cast<seconds>(since);
    const timespec times[2] = {
        {whole.count(), 0},
        {whole.count(),
         std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count()}};
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its body
    // runs on with the wrong file time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void make_file_at(const std::string& path, platform::WallTime modified) {
    // The unnamed stream closes, and so flushes, at the end of this statement. Were it still open,
    // its later write would overwrite the time set next.
    std::ofstream(path, std::ios::binary) << "left over";
    set_time(path, modified);
}

bool exists(const std::string& path) {
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path));
}

// The limit is inclusive and finer than a second: an age of 599.999 s must not round up to 600. A
// file dated one second after the clock has an age of -1 s and stays.
TEST(StaleTemporaryFiles, GoAtSixHundredSecondsAndOnlyForTheirOwnTarget) {
    struct Case {
        const char* name;
        platform::WallTime now;
        bool removed;
    };
    const Case cases[] = {
        {"599 s old", kStamp + seconds(599), false},
        {"599.999 s old", kStamp + seconds(600) - std::chrono::milliseconds(1), false},
        {"600 s old", kStamp + seconds(600), true},
        {"a day old", kStamp + seconds(86400), true},
        {"from the future", kStamp - seconds(1), false},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        ASSERT_TRUE(ensure_data_folder(folder).ok());
        const std::string leftover = folder + "/identity.sealed.AAAAAAAAAAA.tmp";
        make_file_at(leftover, kStamp);
        ManualClock clock(c.now);

        // A write of another target leaves it alone, whatever its age.
        ASSERT_TRUE(write_file_replace(folder + "/state.sealed", Bytes{1}, clock).ok());
        EXPECT_TRUE(exists(leftover)) << c.name;

        // Creating a new file triggers the same cleanup as replacing one, this time for the target
        // the leftover is named after.
        ASSERT_TRUE(write_file_new(folder + "/identity.sealed", Bytes{2}, clock).ok());
        EXPECT_EQ(!exists(leftover), c.removed) << c.name;
    }
}

TEST(StaleTemporaryFiles, OnlyPlainFilesWithTheFullNameShapeAreRemoved) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    const std::string removed = folder + "/state.sealed.x.tmp";
    // Nothing stands between the two dots here, while the name above has a single character there,
    // which is enough to match.
    const std::string too_short = folder + "/state.sealed..tmp";
    const std::string other_suffix = folder + "/state.sealed.AAAAAAAAAAA.tmpx";
    const std::string a_folder = folder + "/state.sealed.BBBBBBBBBBB.tmp";
    const std::string a_link = folder + "/state.sealed.CCCCCCCCCCC.tmp";
    const std::string a_fifo = folder + "/state.sealed.DDDDDDDDDDD.tmp";
    for (const auto& path : {removed, too_short, other_suffix}) make_file_at(path, kStamp);
    ASSERT_EQ(::mkdir(a_folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(removed.c_str(), a_link.c_str()), 0);
    set_time(a_folder, kStamp);
    // Stamped as old as the others, so that its age cannot be what spares the link. Following it
    // would reach an old plain file, which would qualify for removal.
    set_time(a_link, kStamp);
    ASSERT_EQ(::mkfifo(a_fifo.c_str(), 0600), 0);
    set_time(a_fifo, kStamp);

    // The clock is 3600 s past the stamp, well over the 600 s limit, so whatever survives was kept
    // for its name or its type.
    remove_stale_temp_files(folder + "/state.sealed", ManualClock(kStamp + seconds(3600)));
    EXPECT_FALSE(exists(removed));
    for (const auto& kept : {too_short, other_suffix, a_folder, a_link, a_fifo}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
}

TEST(Quarantine, TakesTheFirstFreeNameUpToTheHundredthSuffix) {
    const ManualClock clock(kStamp);
    const std::string stamp = "identity.unusable-1750000000";
    struct Case {
        int taken;  // how many of the names in order are taken already
        std::optional<std::string> moved_to;
    };
    // There are 101 names to try: the bare one, then -1 to -100. With 100 taken, the bare name and
    // -1 to -99 are gone and -100 is the last left; with 101 taken, none is.
    const Case cases[] = {{0, stamp},
                          {1, stamp + "-1"},
                          {2, stamp + "-2"},
                          {100, stamp + "-100"},
                          {101, std::nullopt}};
    for (const auto& c : cases) {
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        ASSERT_TRUE(ensure_data_folder(folder).ok());
        std::ofstream(folder + "/identity.sealed") << "kept";
        for (int i = 0; i < c.taken; ++i) {
            const std::string name = i == 0 ? stamp : stamp + "-" + std::to_string(i);
            // Empty folders are the demanding case, since a plain rename() silently replaces an
            // empty folder with the one being moved. They sit beside the data folder, where the
            // quarantine names are made.
            ASSERT_EQ(::mkdir(tmp.join(name).c_str(), 0700), 0);
        }
        auto moved = quarantine_data_folder(folder, clock);
        if (c.moved_to) {
            ASSERT_TRUE(moved.ok()) << c.taken;
            EXPECT_EQ(moved.value(), tmp.join(*c.moved_to));
            EXPECT_TRUE(exists(tmp.join(*c.moved_to) + "/identity.sealed"));
            EXPECT_FALSE(exists(folder));
        } else {
            // Running out of names is an error, and the data folder stays in place with its
            // contents.
            EXPECT_EQ(moved.error(), fail::kStorage);
            EXPECT_TRUE(exists(folder + "/identity.sealed"));
        }
    }
}

TEST(Quarantine, NeverReplacesAFileOrEmptyFolderOfTheChosenName) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    // A dangling link under the first name still counts as taken.
    ASSERT_EQ(::symlink("nowhere", tmp.join("identity.unusable-1750000000").c_str()), 0);
    // The trailing separator must not change the result: the new name is still a sibling of the
    // folder, not an entry inside it.
    auto moved = quarantine_data_folder(folder + "/", ManualClock(kStamp));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.value(), tmp.join("identity.unusable-1750000000-1"));
    EXPECT_EQ(fs::read_symlink(tmp.join("identity.unusable-1750000000")), "nowhere");
}

TEST(Quarantine, AClockBefore1970CountsAsZero) {
    TempFolder tmp;
    const std::string folder = tmp.join("identity");
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    // Five seconds before the epoch gives the suffix 0, not a negative number in the name.
    auto moved = quarantine_data_folder(folder, ManualClock(platform::WallTime(seconds(-5))));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.value(), tmp.join("identity.unusable-0"));
}

// Reset moves aside what fails the check and leaves a usable folder, or nothing, alone.
TEST(Quarantine, OnlyAFolderThatFailsItsCheckIsMovedAside) {
    const std::string stamp = "identity.unusable-1750000000";
    struct Case {
        const char* name;
        void (*make)(const TempFolder& tmp, const std::string& folder);
        bool moved;
    };
    const Case cases[] = {
        {"absent", [](const TempFolder&, const std::string&) {}, false},
        {"usable",
         [](const TempFolder&, const std::string& f) { ASSERT_TRUE(ensure_data_folder(f).ok()); },
         false},
        {"open to others",
         [](const TempFolder&, const std::string& f) {
             ASSERT_TRUE(ensure_data_folder(f).ok());
             ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
         },
         true},
        {"a link to a usable folder",
         [](const TempFolder& tmp, const std::string& f) {
             // The target would pass the check by itself, so the move can only come from the path
             // being a link.
             ASSERT_TRUE(ensure_data_folder(tmp.join("elsewhere")).ok());
             ASSERT_EQ(::symlink(tmp.join("elsewhere").c_str(), f.c_str()), 0);
         },
         true},
        {"a file", [](const TempFolder&, const std::string& f) { std::ofstream(f) << "x"; }, true},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        c.make(tmp, folder);
        // Tells the two unmoved cases apart: a usable folder must still be there, and an absent
        // one must not have been created.
        const bool existed = exists(folder);
        auto moved = quarantine_unusable_data_folder(folder, ManualClock(kStamp));
        ASSERT_TRUE(moved.ok()) << c.name;
        if (c.moved) {
            EXPECT_EQ(moved.value(), tmp.join(stamp)) << c.name;
            EXPECT_FALSE(exists(folder)) << c.name;
        } else {
            // Nothing to move is a success without a path, not an error.
            EXPECT_EQ(moved.value(), std::nullopt) << c.name;
            EXPECT_EQ(exists(folder), existed) << c.name;
            EXPECT_FALSE(exists(tmp.join(stamp))) << c.name;
        }
    }
    // The link itself moved; what it pointed to stays.
    TempFolder tmp;
    ASSERT_TRUE(ensure_data_folder(tmp.join("elsewhere")).ok());
    ASSERT_EQ(::symlink(tmp.join("elsewhere").c_str(), tmp.join("identity").c_str()), 0);
    ASSERT_TRUE(quarantine_unusable_data_folder(tmp.join("identity"), ManualClock(kStamp)).ok());
    EXPECT_EQ(fs::read_symlink(tmp.join(stamp)), tmp.join("elsewhere"));
    EXPECT_TRUE(exists(tmp.join("elsewhere")));
}

// Whoever owns the folder's parent swaps the folder that fails its check with a usable one, again
// and again, while a reset moves the failing one aside: the rename moves the very entry that was
// checked, so the usable folder never ends up under an ".unusable-" name.
TEST(Quarantine, AFolderSwappedInAfterTheCheckIsNeverMovedAside) {
    constexpr int kRounds = 200;
    int moved_rounds = 0;
    int swaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        TempFolder tmp;
        const std::string folder = tmp.join("identity");
        const std::string usable = tmp.join("usable");
        ASSERT_TRUE(ensure_data_folder(folder).ok());
        ASSERT_TRUE(ensure_data_folder(usable).ok());
        // The marker travels with its folder through every exchange and rename, so it tells which
        // folder an entry is when its name no longer does.
        std::ofstream(folder + "/which") << "too open";
        std::ofstream(usable + "/which") << "usable";
        // Files count in the folder's check too: left readable by others under a loose umask, this
        // one would make the usable folder fail as well.
        ASSERT_EQ(::chmod((usable + "/which").c_str(), 0600), 0);  // private, as the engine's
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

        velmir::test::FolderSwapper swapper(folder, usable);
        ASSERT_TRUE(swapper.swapping()) << "this file system cannot exchange two folders";
        // Depending on where the exchanges fall, this may yield a path, nothing or an error, so
        // the result is counted below rather than asserted.
        const auto moved = quarantine_unusable_data_folder(folder, ManualClock(kStamp));
        // Stopped before the scan, so that the names no longer change while they are read.
        swaps += swapper.stop();

        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            const std::string name = entry.path().filename();
            if (!name.starts_with("identity.unusable-")) continue;
            std::ifstream in(entry.path() / "which");
            const std::string which{std::istreambuf_iterator<char>(in), {}};
            ASSERT_EQ(which, "too open") << "round " << round << ": the usable folder moved aside";
        }
        if (moved.ok() && moved.value()) ++moved_rounds;
    }
    // The swaps run while the resets do, and some resets still move the failing folder aside.
    EXPECT_GT(swaps, 0);
    // Without these two counts the test could pass without having tested anything: no exchange
    // during a reset, or no reset that moved a folder.
    EXPECT_GT(moved_rounds, 0) << swaps << " swaps";
}

}  // namespace
}  // namespace velmir::key_provider
