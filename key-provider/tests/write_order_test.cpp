// The order of the file calls that makes a write survive a power loss, read from a trace of the
// calls themselves: a crash test that kills processes never notices a missing flush, since the
// kernel keeps what a killed process wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file_call_trace.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/identity.hpp"
#include "platform/os_key_store.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

using velmir::test::FileCallTrace;
using velmir::test::TempFolder;

const Bytes kBytes{'n', 'e', 'w'};

std::string join(const std::vector<std::string>& calls) {
    std::string text;
    for (const auto& call : calls) text += "\n  " + call;
    return text;
}

// Each expected call appears in `calls`, in this order (others may come between).
void expect_in_order(const std::vector<std::string>& calls,
                     const std::vector<std::string>& expected, const std::string& name) {
    auto at = calls.begin();
    for (const auto& want : expected) {
        at = std::find(at, calls.end(), want);
        if (at == calls.end()) {
            ADD_FAILURE() << name << ": \"" << want << "\" missing or out of order in"
                          << join(calls);
            return;
        }
        ++at;
    }
}

// Nothing is written to a file after its flush.
void expect_no_write_after_flush(const std::vector<std::string>& calls, const std::string& file,
                                 const std::string& name) {
    const auto flushed = std::find(calls.begin(), calls.end(), "fsync " + file);
    EXPECT_EQ(std::find(flushed, calls.end(), "write " + file), calls.end())
        << name << ": " << file << " written after its flush in" << join(calls);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Write, flush the file, rename or link it into place, flush the folder: a flush left out or
// moved lets a power loss leave an empty or missing file under the name.
TEST(WriteOrder, AFileIsFlushedBeforeItsNameAndItsNameBeforeSuccess) {
    const struct {
        const char* name;
        const char* existing;  // the target's content before, none when null
        std::function<bool(const std::string&)> write;
        const char* place;  // "rename" or "link"
    } cases[] = {
        {"replace over a file", "old",
         [](const std::string& target) { return write_file_replace(target, kBytes).ok(); },
         "rename"},
        {"replace where none is", nullptr,
         [](const std::string& target) { return write_file_replace(target, kBytes).ok(); },
         "rename"},
        {"create only", nullptr,
         [](const std::string& target) {
             auto written = write_file_new(target, kBytes);
             return written.ok() && written.value() == WriteNewOutcome::Created;
         },
         "link"},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        ASSERT_TRUE(ensure_data_folder(tmp.join("data")).ok());
        const std::string target = tmp.join("data/state.sealed");
        if (c.existing) write_text(target, c.existing);
        FileCallTrace trace(tmp.path().string());
        ASSERT_TRUE(c.write(target)) << c.name;
        const auto calls = trace.calls();
        expect_in_order(
            calls,
            {"write data/state.sealed.tmp", "fsync data/state.sealed.tmp",
             std::string(c.place) + " data/state.sealed.tmp data/state.sealed", "fsync data"},
            c.name);
        expect_no_write_after_flush(calls, "data/state.sealed.tmp", c.name);
    }
}

// A new folder is flushed into its parent, each missing ancestor into its own, before anything
// is written inside it: otherwise a power loss can take away a folder (and the master key or TPM
// key file in it) while files that depend on it survive elsewhere.
TEST(WriteOrder, ANewFolderIsFlushedIntoItsParentBeforeItIsUsed) {
    {
        TempFolder tmp;
        FileCallTrace trace(tmp.path().string());
        ASSERT_TRUE(ensure_data_folder(tmp.join("var/data")).ok());
        expect_in_order(trace.calls(), {"mkdir var", "fsync .", "mkdir var/data", "fsync var"},
                        "data folder");
    }
    {
        TempFolder tmp;
        FileCallTrace trace(tmp.path().string());
        const Bytes entropy(16, 7);
        ASSERT_TRUE(platform::make_account_key_store(tmp.join("keys"))->protect(kBytes, entropy));
        const auto calls = trace.calls();
        expect_in_order(
            calls,
            {"mkdir keys", "fsync .", "write keys/master.key.tmp", "fsync keys/master.key.tmp",
             "link keys/master.key.tmp keys/master.key", "fsync keys"},
            "key store folder and master key");
        expect_no_write_after_flush(calls, "keys/master.key.tmp", "master key");
    }
}

class UnflushedIdentity : public ::testing::Test {
  protected:
    TempFolder tmp;
    std::string folder = tmp.join("identity");
    std::string path = folder + "/identity.sealed";
    std::unique_ptr<CustodyProvider> custody =
        make_os_store_custody(platform::make_account_key_store(tmp.join("keys")));
    IdentityStore store{path, *custody, MlKemSuite::MlKem768};

    void leave_stale_files() {
        ASSERT_TRUE(write_file_replace(folder + "/state.sealed", Bytes{1}).ok());
        ASSERT_TRUE(write_file_replace(folder + "/client_cert.sealed", Bytes{2}).ok());
    }
    bool stale_files_left() const {
        return std::filesystem::exists(folder + "/state.sealed") ||
               std::filesystem::exists(folder + "/client_cert.sealed");
    }
};

// The folder cannot be flushed after the new identity took the name: the failure is reported,
// but the files of the identity it replaced are gone all the same, so the new identity never
// meets the old one's state and certificate (which would leave every later call unable to use
// either until another reset).
TEST_F(UnflushedIdentity, AReplacedIdentityStillLosesTheOldOnesFiles) {
    ASSERT_TRUE(open_or_create_identity(store).ok());
    const auto old_seal = read_data_file(path).value();
    leave_stale_files();
    FileCallTrace trace(folder);
    trace.fail_folder_flushes(true);
    EXPECT_EQ(replace_identity(store).error(), fail::kStorage);
    trace.fail_folder_flushes(false);
    EXPECT_NE(read_data_file(path).value(), old_seal);
    EXPECT_FALSE(stale_files_left()) << join(trace.calls());
    // Once the disk flushes again, the new identity opens.
    EXPECT_EQ(open_identity(store).value().state, IdentityOpenState::Opened);
}

TEST_F(UnflushedIdentity, AFirstIdentityStillClearsFilesLeftBehind) {
    // The account's master key exists before the disk stops flushing.
    ASSERT_TRUE(custody->wrap(Bytes(32, 1)).ok());
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    leave_stale_files();
    FileCallTrace trace(folder);
    trace.fail_folder_flushes(true);
    EXPECT_EQ(open_or_create_identity(store).error(), fail::kStorage);
    trace.fail_folder_flushes(false);
    EXPECT_TRUE(read_data_file(path).value().has_value());
    EXPECT_FALSE(stale_files_left()) << join(trace.calls());
}

}  // namespace
}  // namespace velmir::key_provider
