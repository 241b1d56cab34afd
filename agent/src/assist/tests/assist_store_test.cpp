// The store under concurrent writers: every writer goes through one lock that spans the copy, the
// change, the temporary file, its rename and the in-memory store.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "assist/assist_store.hpp"

namespace velmir::agent::assist {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AssistStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("assist-store-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path file() const { return folder_ / "velmir" / "assist.json"; }

    std::filesystem::path folder_;
};

// Eight writers, each changing only its own field or its own name, 200 times, while a reader
// keeps parsing the file: the file is always whole, and at the end it equals the store and holds
// every writer's last change.
TEST_F(AssistStoreTest, ConcurrentSavesLoseNothingAndNeverMixTheFile) {
    AssistStore store(file(), AssistPrefs{});
    constexpr int kThreads = 8;
    constexpr int kSaves = 200;
    std::atomic<bool> writing{true};
    std::atomic<int> broken_reads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (writing.load()) {
            if (auto text = read_text(file())) {
                ++reads;
                if (!parse_assist_prefs(*text)) ++broken_reads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&store, t] {
            for (int k = 0; k < kSaves; ++k) {
                const bool odd = k % 2 == 1;  // the last save (199) sets true
                switch (t) {
                    case 0:
                        store.update([&](AssistPrefs& p) { p.enabled = odd; });
                        break;
                    case 1:
                        store.update([&](AssistPrefs& p) { p.copy_fallback = odd; });
                        break;
                    case 2:
                        store.update([&](AssistPrefs& p) { p.dock = odd; });
                        break;
                    case 3:
                        store.update([&](AssistPrefs& p) { p.dock_x = k; });
                        break;
                    case 4:
                        store.update([&](AssistPrefs& p) { p.dock_y = -k; });
                        break;
                    default: {
                        // Replaces its previous name with the next one.
                        const std::string before =
                            "w" + std::to_string(t) + "-" + std::to_string(k - 1);
                        const std::string next = "w" + std::to_string(t) + "-" + std::to_string(k);
                        store.update([&](AssistPrefs& p) {
                            std::erase(p.blocked_apps, before);
                            p.blocked_apps.push_back(next);
                        });
                    }
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    writing.store(false);
    reader.join();

    EXPECT_EQ(broken_reads.load(), 0) << "of " << reads.load() << " reads";
    const AssistPrefs last = store.prefs();
    EXPECT_TRUE(last.enabled);
    EXPECT_TRUE(last.copy_fallback);
    EXPECT_TRUE(last.dock);
    EXPECT_EQ(last.dock_x, kSaves - 1);
    EXPECT_EQ(last.dock_y, -(kSaves - 1));
    std::vector<std::string> names = last.blocked_apps;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"w5-199", "w6-199", "w7-199"}));
    const auto text = read_text(file());
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_assist_prefs(*text), last);
    EXPECT_EQ(load_assist_prefs(file()), last);
}

// A change's answer waits for the worker to act on that change, however late that comes; an
// application of the preferences from before the change does not end the wait; and it ends at its
// limit when the worker never acts.
TEST_F(AssistStoreTest, AWaitForTheWorkerEndsWhenItAppliesThisChangeOrAtItsLimit) {
    AssistStore store(std::nullopt, AssistPrefs{});
    const AssistStore::Stamped before = store.stamped_prefs();
    store.update([](AssistPrefs& p) { p.enabled = true; });
    const std::uint64_t changed = store.generation();
    ASSERT_GT(changed, before.generation);

    std::atomic<bool> applied{false};
    std::thread worker([&] {
        // The worker finishes with what it read before the change, then reads again.
        store.note_applied(before.generation);
        const AssistStore::Stamped read = store.stamped_prefs();
        // Later than any fixed pause a caller might have chosen.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        store.set_shortcuts(read.prefs.enabled);
        applied = true;
        store.note_applied(read.generation);
    });
    EXPECT_TRUE(store.wait_applied(changed, std::chrono::seconds(30)));
    EXPECT_TRUE(applied);
    EXPECT_TRUE(store.flags().shortcuts);
    worker.join();

    EXPECT_TRUE(store.wait_applied(changed, std::chrono::milliseconds(0)));
    store.update([](AssistPrefs& p) { p.enabled = false; });
    EXPECT_FALSE(store.wait_applied(store.generation(), std::chrono::milliseconds(20)));
}

// The listener hears each change, the worker's and the commands' alike, with the preferences
// before and after it, once they are stored and written, in the order of the changes.
TEST_F(AssistStoreTest, EveryChangeIsHeardWithWhatItChangedOnceItIsStored) {
    AssistPrefs on;
    on.enabled = true;
    on.dock = true;
    AssistStore store(file(), on);
    std::vector<std::pair<AssistPrefs, AssistPrefs>> heard;
    store.on_change([&](const AssistPrefs& before, const AssistPrefs& after) {
        EXPECT_EQ(store.prefs(), after);
        EXPECT_EQ(load_assist_prefs(file()), after);
        heard.emplace_back(before, after);
    });
    store.update([](AssistPrefs& prefs) { prefs.dock = false; });
    store.disable();
    store.block_app("gedit");
    ASSERT_EQ(heard.size(), 3U);
    EXPECT_TRUE(heard[0].first.dock && !heard[0].second.dock && heard[0].second.enabled);
    EXPECT_TRUE(heard[1].first.enabled && !heard[1].second.enabled);
    EXPECT_EQ(heard[2].first, heard[1].second);
    EXPECT_EQ(heard[2].second.blocked_apps, std::vector<std::string>{"gedit"});
}

TEST_F(AssistStoreTest, NoPathChangesMemoryOnlyAndWritesNothing) {
    AssistStore store(std::nullopt, AssistPrefs{});
    store.update([](AssistPrefs& p) { p.enabled = true; });
    EXPECT_TRUE(store.prefs().enabled);
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

// A folder that cannot be made (a file stands in its place): the change holds in memory, nothing
// is reported.
TEST_F(AssistStoreTest, FailedWriteIsSilentAndTheChangeHolds) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "velmir") << "in the way";
    AssistStore store(file(), AssistPrefs{});
    const AssistPrefs stored = store.update([](AssistPrefs& p) { p.dock = true; });
    EXPECT_TRUE(stored.dock);
    EXPECT_TRUE(store.prefs().dock);
    EXPECT_EQ(read_text(folder_ / "velmir"), "in the way");
}

// A broken file gives the defaults and is replaced whole at the next save.
TEST_F(AssistStoreTest, BrokenFileIsReplacedAtTheNextSave) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << R"({"enabled":true,"enabled":true})";
    AssistStore store(file(), load_assist_prefs(file()));
    EXPECT_EQ(store.prefs(), AssistPrefs{});
    store.block_app("/usr/bin/gedit");
    store.block_app("gedit");
    store.block_app("bad\\name");
    AssistPrefs expected;
    expected.blocked_apps = {"gedit"};
    EXPECT_EQ(load_assist_prefs(file()), expected);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
        EXPECT_EQ(entry.path().filename(), "assist.json");
    store.update([](AssistPrefs& p) { p.enabled = true; });
    store.disable();
    EXPECT_EQ(load_assist_prefs(file()), expected);
}

// Links planted where a save could be foreseen to write: the file a link leads to keeps its
// content, and the save lands in "assist.json" all the same.
TEST_F(AssistStoreTest, ASaveFollowsNoLinkPlantedBesideTheFile) {
    std::filesystem::create_directories(file().parent_path());
    const std::filesystem::path victim = folder_ / "victim";
    std::ofstream(victim) << "not to be overwritten";
    for (const char* name : {"assist.json.tmp", "assist.tmp", ".assist.json.tmp", "assist.json~"})
        std::filesystem::create_symlink(victim, file().parent_path() / name);
    AssistStore store(file(), AssistPrefs{});
    store.update([](AssistPrefs& p) { p.enabled = true; });
    EXPECT_EQ(read_text(victim), "not to be overwritten");
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), std::filesystem::file_type::regular);
    AssistPrefs expected;
    expected.enabled = true;
    EXPECT_EQ(load_assist_prefs(file()), expected);

    // A link at the file's own name is replaced, never written through.
    std::filesystem::remove(file());
    std::filesystem::create_symlink(victim, file());
    store.update([](AssistPrefs& p) { p.dock = true; });
    EXPECT_EQ(read_text(victim), "not to be overwritten");
    expected.dock = true;
    EXPECT_EQ(load_assist_prefs(file()), expected);
}

}  // namespace
}  // namespace velmir::agent::assist
