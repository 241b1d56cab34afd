// status, init, reset --yes and config against a data folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine_program.hpp"

namespace velmir::test {
namespace {

// A file that cannot be opened gives an empty string, not an error, so a caller that needs
// contents must have made the file first. Binary mode keeps every byte as stored, which the later
// comparison with the damaged bytes relies on.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Compared as the exact tail of the error output, after the development warning, so a change of
// wording in the program has to be made here too.
constexpr std::string_view kResetHint =
    "error: the stored identity cannot be opened; run: velmir-engine reset --yes\n";

// One engine copy, one data folder and one account home (with its key store) per test.
class LocalCommands : public ::testing::Test {
  protected:
    // A skip raised here returns from SetUp at once and the test body does not run, so the account
    // home is left as it was made.
    void SetUp() override {
        if (!mount_namespaces_available())
            GTEST_SKIP() << "no mount namespaces: the account's key store cannot be kept apart";
        // Mode 0700: the account home is open to its owner alone before an engine uses it.
        std::filesystem::permissions(home_.path(), std::filesystem::perms::owner_all);
    }

    // Puts the data folder option in front of the command, so {"init"} runs as --data-dir <folder>
    // init. All calls in one test share the same data folder and account home, which is how a
    // later command finds the identity an earlier one made.
    RunResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--data-dir", data_folder()});
        RunOptions options;
        options.account_home = home_.path().string();
        return run_engine(copy_, arguments, base_environment(), options);
    }
    // SetUp does not create this folder: the first test checks that status leaves it missing, and
    // another test makes it with its own permissions before init runs.
    std::string data_folder() const { return copy_.join("data/identity"); }
    std::string identity_file() const { return data_folder() + "/identity.sealed"; }

    EngineCopy copy_;
    TempFolder home_;
};

// A full report: the state, then the identity's lines.
const std::regex kFullReport(
    "state:       unregistered\n"
    "device id:   dvc_[A-Za-z0-9_-]{43}\n"
    "suite:       (ML-KEM-1024 \\(id 2\\)|ML-KEM-768 \\(id 1\\))\n"
    "custody:     os_store \\(2\\)\n"
    "fingerprint: [0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\n");

// The label "device id:   " is 13 characters long, and the id after it is 47: "dvc_" (4) plus 43
// more. A report without the line gives an empty string, so two such reports compare equal and
// fail the check that a reset changes the id.
std::string device_id(const std::string& report) {
    const auto at = report.find("device id:   ");
    return at == std::string::npos ? "" : report.substr(at + 13, 47);
}

// The steps build on each other: no identity, one made by init, the same one opened again, then
// another made by reset. Their order cannot change.
TEST_F(LocalCommands, StatusInitAndResetReportTheIdentity) {
    const RunResult none = run({"status"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "state:       no_identity\n");
    EXPECT_EQ(none.err, kDevelopmentWarning);
    EXPECT_FALSE(std::filesystem::exists(data_folder()));  // status changes nothing

    const RunResult created = run({"init"});
    EXPECT_EQ(created.exit_code, 0) << created.err;
    // regex_match must cover the whole output, so an extra or missing line fails as well as a
    // wrong value.
    EXPECT_TRUE(std::regex_match(created.out, kFullReport)) << created.out;
    EXPECT_TRUE(created.out.find("ML-KEM-1024 (id 2)") != std::string::npos);
    EXPECT_EQ(created.err, kDevelopmentWarning);
    // The data folder is private to the account.
    EXPECT_EQ(std::filesystem::status(data_folder()).permissions(),
              std::filesystem::perms::owner_all);

    // A second init and a status open the same identity.
    EXPECT_EQ(run({"init"}).out, created.out);
    const RunResult status = run({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out, created.out);

    const RunResult reset = run({"reset", "--yes"});
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_TRUE(std::regex_match(reset.out, kFullReport)) << reset.out;
    // Matching the report's form is not enough: a reset that kept the old identity would print a
    // valid report too.
    EXPECT_NE(device_id(reset.out), device_id(created.out));
    // Exit code 2 is a usage error: -y does not go with status. The next check shows that the
    // refused command left the identity of the reset in place.
    EXPECT_EQ(run({"-y", "status"}).exit_code, 2);
    EXPECT_EQ(run({"status"}).out, reset.out);
}

// The suite option only matters when an identity is made: init with ML-KEM-768 makes one, and a
// later init without the option still prints the same report.
TEST_F(LocalCommands, TheSuiteOfTheSettingsMakesANewIdentity) {
    const RunResult created = run({"--suite", "ML-KEM-768", "init"});
    EXPECT_EQ(created.exit_code, 0) << created.err;
    EXPECT_TRUE(created.out.find("suite:       ML-KEM-768 (id 1)\n") != std::string::npos)
        << created.out;
    // An existing identity keeps its own suite.
    EXPECT_EQ(run({"init"}).out, created.out);
    // A TPM-only custody on a machine without a TPM cannot make one: a key-custody failure.
    const RunResult tpm = run({"--custody", "tpm", "reset", "--yes"});
    EXPECT_EQ(tpm.exit_code, 1);
    EXPECT_EQ(tpm.out, "");
    EXPECT_EQ(tpm.err, std::string(kDevelopmentWarning) + "error: key protector failed\n");
    // The failed reset must not cost the account its identity: status still opens the one made at
    // the start.
    EXPECT_EQ(run({"status"}).out, created.out);
}

TEST_F(LocalCommands, ADamagedIdentityGivesTheResetHint) {
    ASSERT_EQ(run({"init"}).exit_code, 0);
    std::string damaged = read_file(identity_file());
    // Flips the lowest bit of the middle byte. The length stays the same, so the damage has to be
    // noticed from the contents.
    damaged[damaged.size() / 2] ^= 0x01;
    // Adds the owner's write bit and keeps the others. On a file without that bit, an account
    // other than root could not open it for writing, and the damage would never reach the disk.
    std::filesystem::permissions(identity_file(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // The unnamed stream is closed at the end of this statement, so the damaged bytes are written
    // out before the next engine reads them.
    std::ofstream(identity_file(), std::ios::binary | std::ios::trunc) << damaged;

    const RunResult status = run({"status"});
    EXPECT_EQ(status.exit_code, 3);
    EXPECT_EQ(status.out, "state:       degraded\n");
    EXPECT_EQ(status.err, std::string(kDevelopmentWarning) + std::string(kResetHint));

    // Both commands exit with 3 and give the hint, but only status prints a state; init leaves
    // standard output empty.
    const RunResult init = run({"init"});
    EXPECT_EQ(init.exit_code, 3);
    EXPECT_EQ(init.out, "");
    EXPECT_EQ(init.err, std::string(kDevelopmentWarning) + std::string(kResetHint));
    EXPECT_EQ(read_file(identity_file()), damaged);  // left untouched

    // reset replaces it.
    const RunResult reset = run({"reset", "--yes"});
    EXPECT_EQ(reset.exit_code, 0);
    EXPECT_TRUE(std::regex_match(reset.out, kFullReport)) << reset.out;
    EXPECT_EQ(run({"status"}).exit_code, 0);
}

TEST_F(LocalCommands, AnIdentityOfAnotherKeyStoreIsDegraded) {
    ASSERT_EQ(run({"init"}).exit_code, 0);
    // Another account's key store cannot open it.
    std::filesystem::remove_all(home_.path() / ".local");
    // The sealed file itself is whole here: only the key store under the account home is gone, and
    // the result is the same degraded state as for a damaged file.
    const RunResult status = run({"status"});
    EXPECT_EQ(status.exit_code, 3);
    EXPECT_EQ(status.out, "state:       degraded\n");
}

TEST_F(LocalCommands, AFolderOpenToOthersIsAKeyCustodyFailure) {
    std::filesystem::create_directories(data_folder());
    // Mode 0755 lets the group and others list and enter the folder. It is set before init, so the
    // engine meets a folder that already exists.
    std::filesystem::permissions(data_folder(), std::filesystem::perms(0755));
    const RunResult init = run({"init"});
    // Exit code 1, not 3: no stored identity failed to open, so the message carries no reset hint.
    EXPECT_EQ(init.exit_code, 1);
    EXPECT_EQ(init.out, "");
    EXPECT_EQ(init.err, std::string(kDevelopmentWarning) +
                            "error: identity folder permissions are too open\n");
    EXPECT_FALSE(std::filesystem::exists(identity_file()));
}

TEST(Config, TheWholeReport) {
    EngineCopy copy;
    // Only the two values set below and the data folder differ from the defaults; the other lines
    // pin what the engine reports when nothing is configured.
    Environment environment = base_environment();
    environment["VELMIR_OPERATION_AUDIT"] = "on";
    environment["VELMIR_FILE_ENCRYPTION"] = "off";
    const RunResult run = run_engine(copy, {"--data-dir", "/srv/velmir", "config"}, environment);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, kDevelopmentWarning);
    EXPECT_EQ(run.out,
              "data folder: /srv/velmir\n"
              "suite:       ML-KEM-1024\n"
              "custody:     auto\n"
              "kms keys:    velmir-dev-kms-1, velmir-dev-kms-2\n"
              "api url:     (not set)\n"
              "tls pins:    (not set)\n"
              "op audit:    on\n"
              "files:       off\n"
              "file batch:  on\n"
              "latency:     off (beta build)\n");
}

TEST(Config, AClosedOutputLosesTheReportAndNothingElse) {
    EngineCopy copy;
    RunOptions options;
    options.output_closed = true;
    const RunResult run = run_engine(copy, {"config"}, base_environment(), options);
    // Zero means that no signal, such as SIGPIPE, ended the process when the report could not be
    // written.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, kDevelopmentWarning);
}

}  // namespace
}  // namespace velmir::test
