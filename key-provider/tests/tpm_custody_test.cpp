// TPM custody against a real TPM 2.0: each test runs its own simulator.
#include "key-provider/custody.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "base/hex.hpp"
#include "custody_selector.hpp"
#include "key-provider/error_kinds.hpp"
#include "platform/private_files.hpp"
#include "swtpm_instance.hpp"
#include "temp_folder.hpp"

extern char** environ;

// Built beside this test program.
#define VELMIR_TPM_CUSTODY_HELPER VELMIR_BINARY_DIR "/key-provider/velmir_tpm_custody_helper"

namespace velmir::key_provider {
namespace {

using velmir::test::SwtpmInstance;
using velmir::test::TempFolder;

constexpr const char* kDefaultFolderKey = "Ubetoi-Zlng-j0";
constexpr const char* kOtherFolderKey = "Fnfxgm-Ogke-b8-msq";

// Passes every call to the real TPM layer and counts the wraps and unwraps.
class CountingTpm final : public platform::TpmKeyWrapper {
  public:
    CountingTpm(std::unique_ptr<platform::TpmKeyWrapper> inner, std::atomic<int>& calls)
        : inner_(std::move(inner)), calls_(calls) {}
    bool available() override { return inner_->available(); }
    Result<std::vector<std::uint8_t>, platform::TpmError> wrap(
        std::string_view name, std::span<const std::uint8_t> key) override {
        ++calls_;
        return inner_->wrap(name, key);
    }
    platform::TpmResult unwrap(std::string_view name, std::span<const std::uint8_t> blob,
                               std::span<std::uint8_t> key) override {
        ++calls_;
        return inner_->unwrap(name, blob, key);
    }

  private:
    std::unique_ptr<platform::TpmKeyWrapper> inner_;
    std::atomic<int>& calls_;
};

Bytes fresh_key() {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 1);
    return key;
}

class TpmCustodyTest : public ::testing::Test {
  protected:
    std::filesystem::path key_folder() const { return home_.path() / "tpm-keys"; }

    std::unique_ptr<platform::TpmKeyWrapper> tpm_layer(const std::string& tcti) const {
        return platform::make_tpm_key_wrapper({tcti, key_folder()});
    }

    // Attempts are counted and the waits between them skipped.
    std::unique_ptr<CustodyProvider> tpm_custody(const std::string& tcti,
                                                 const char* key_name = kDefaultFolderKey) {
        return make_tpm_custody(key_name,
                                std::make_unique<CountingTpm>(tpm_layer(tcti), tpm_calls_),
                                [](std::chrono::milliseconds) {});
    }

    // The selector as make_custody_provider builds it, over this test's TPM and key store.
    std::unique_ptr<CustodyProvider> selector(CustodyPolicy policy, const std::string& tcti) {
        return std::make_unique<CustodySelector>(
            tpm_custody(tcti),
            make_os_store_custody(platform::make_account_key_store(home_.join("key-store"))),
            policy, [this, tcti] { return tpm_layer(tcti)->available(); });
    }

    SwtpmInstance tpm_;
    TempFolder home_;
    std::atomic<int> tpm_calls_{0};
};

TEST_F(TpmCustodyTest, SealsWithTheTpmAndOpensInAnotherSelector) {
    const Bytes key = fresh_key();
    auto sealed = selector(CustodyPolicy::Auto, tpm_.tcti())->seal(key);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value().kind, CustodyKind::Tpm);
    EXPECT_EQ(sealed.value().wrapped.size(), 256u);

    auto opened = selector(CustodyPolicy::Auto, tpm_.tcti())
                      ->unseal(CustodyKind::Tpm, sealed.value().wrapped);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().length(), 32u);
    EXPECT_TRUE(opened.value().locked_secret_equal(key));
}

TEST_F(TpmCustodyTest, ForeignOrAlteredBlobsFailWithKeyProtector) {
    const Bytes key = fresh_key();
    auto custody = tpm_custody(tpm_.tcti());
    const Bytes blob = custody->wrap(key).value();
    const Bytes other_name_blob = tpm_custody(tpm_.tcti(), kOtherFolderKey)->wrap(key).value();
    Bytes altered = blob;
    altered[100] ^= 0x80;

    // The key file is carried to another machine: its TPM has other seeds.
    SwtpmInstance other_machine;
    auto elsewhere = tpm_custody(other_machine.tcti());

    struct Case {
        const char* what;
        CustodyProvider& custody;
        const Bytes& blob;
    };
    const std::vector<Case> cases = {
        {"blob altered in one byte", *custody, altered},
        {"blob of the other key name", *custody, other_name_blob},
        {"key file and blob on another TPM", *elsewhere, blob},
    };
    for (const Case& c : cases) {
        tpm_calls_ = 0;
        auto opened = c.custody.unseal(CustodyKind::Tpm, c.blob);
        ASSERT_FALSE(opened.ok()) << c.what;
        EXPECT_EQ(opened.error(), KeyProviderErrorKind::KeyProtector) << c.what;
        EXPECT_EQ(tpm_calls_, 3) << c.what;
    }
    EXPECT_TRUE(custody->unseal(CustodyKind::Tpm, blob).value().locked_secret_equal(key));
}

TEST_F(TpmCustodyTest, PolicyChoosesTheCustodyOfNewSeals) {
    const std::string no_tpm = velmir::test::unreachable_tcti();
    struct Case {
        const char* what;
        CustodyPolicy policy;
        bool tpm_present;
        CustodyKind chosen;
        std::optional<CustodyKind> sealed;  // none: the seal fails with KeyProtector
        bool tpm_touched;
    };
    const std::vector<Case> cases = {
        {"auto with a TPM", CustodyPolicy::Auto, true, CustodyKind::Tpm, CustodyKind::Tpm, true},
        {"auto without a TPM", CustodyPolicy::Auto, false, CustodyKind::OsStore,
         CustodyKind::OsStore, false},
        {"tpm with a TPM", CustodyPolicy::Tpm, true, CustodyKind::Tpm, CustodyKind::Tpm, true},
        {"tpm without a TPM", CustodyPolicy::Tpm, false, CustodyKind::Tpm, std::nullopt, false},
        {"os store with a TPM", CustodyPolicy::OsStore, true, CustodyKind::OsStore,
         CustodyKind::OsStore, false},
    };
    const Bytes key = fresh_key();
    for (const Case& c : cases) {
        auto custody = selector(c.policy, c.tpm_present ? tpm_.tcti() : no_tpm);
        tpm_calls_ = 0;
        EXPECT_EQ(custody->kind(), c.chosen) << c.what;
        auto sealed = custody->seal(key);
        if (c.sealed) {
            ASSERT_TRUE(sealed.ok()) << c.what;
            EXPECT_EQ(sealed.value().kind, *c.sealed) << c.what;
            auto opened = custody->unseal(sealed.value().kind, sealed.value().wrapped);
            ASSERT_TRUE(opened.ok()) << c.what;
            EXPECT_TRUE(opened.value().locked_secret_equal(key)) << c.what;
        } else {
            ASSERT_FALSE(sealed.ok()) << c.what;
            EXPECT_EQ(sealed.error(), KeyProviderErrorKind::KeyProtector) << c.what;
        }
        EXPECT_EQ(tpm_calls_ > 0, c.tpm_touched) << c.what;
    }
}

TEST_F(TpmCustodyTest, AutoFallsBackToTheOsStoreWhenTheTpmFails) {
    // The TPM answers, but its key folder is taken by a plain file: every TPM wrap fails.
    ASSERT_TRUE(platform::write_new_file(key_folder().string(), Bytes{1}).ok());
    auto automatic = selector(CustodyPolicy::Auto, tpm_.tcti());
    EXPECT_EQ(automatic->kind(), CustodyKind::Tpm);
    auto sealed = automatic->seal(fresh_key());
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value().kind, CustodyKind::OsStore);
    EXPECT_EQ(tpm_calls_, 3);

    EXPECT_EQ(selector(CustodyPolicy::Tpm, tpm_.tcti())->seal(fresh_key()).error(),
              KeyProviderErrorKind::KeyProtector);
}

TEST_F(TpmCustodyTest, TheStoredKindAloneChoosesWhoOpens) {
    const Bytes key = fresh_key();
    const Bytes tpm_blob = selector(CustodyPolicy::Tpm, tpm_.tcti())->seal(key).value().wrapped;
    const Bytes os_blob = selector(CustodyPolicy::OsStore, tpm_.tcti())->seal(key).value().wrapped;

    auto os_store_policy = selector(CustodyPolicy::OsStore, tpm_.tcti());
    auto tpm_policy = selector(CustodyPolicy::Tpm, tpm_.tcti());
    EXPECT_TRUE(
        os_store_policy->unseal(CustodyKind::Tpm, tpm_blob).value().locked_secret_equal(key));
    EXPECT_TRUE(tpm_policy->unseal(CustodyKind::OsStore, os_blob).value().locked_secret_equal(key));
    for (const int stored : {0, 3}) {
        for (const Bytes* blob : {&tpm_blob, &os_blob}) {
            EXPECT_EQ(
                tpm_policy
                    ->unseal(static_cast<CustodyKind>(static_cast<std::uint8_t>(stored)), *blob)
                    .error(),
                KeyProviderErrorKind::KeyProtector)
                << stored;
        }
    }
}

// Runs the helper program; its standard input stays open until `release` is called.
class HelperProcess {
  public:
    explicit HelperProcess(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VELMIR_TPM_CUSTODY_HELPER));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Started as from a console where the TPM library's logging was never set: the helper
        // must keep it quiet itself (this test process has silenced its own).
        std::vector<char*> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("TSS2_LOG=")) env.push_back(*entry);
        }
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, VELMIR_TPM_CUSTODY_HELPER, &actions, nullptr, argv.data(),
                          env.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        release_ = in[1];
        output_ = out[0];
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() {
        release();
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
    }

    // The exit code and everything written to standard output and standard error, where no text
    // of a library may ever show.
    std::pair<int, std::string> finish() {
        std::string text;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(output_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    int output_ = -1;
};

// A key, or a line of hex that the helper printed and nothing else.
Bytes from_hex_line(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return from_hex(text).value();
}

TEST_F(TpmCustodyTest, TwoProcessesWrappingFirstAtOnceEndWithOneKey) {
    const std::string first_key(64, 'a');
    const std::string second_key(64, 'b');
    HelperProcess first({"wrap", tpm_.tcti(), key_folder().string(), kDefaultFolderKey, first_key});
    HelperProcess second(
        {"wrap", tpm_.tcti(), key_folder().string(), kDefaultFolderKey, second_key});
    first.release();
    second.release();
    const auto [first_code, first_blob] = first.finish();
    const auto [second_code, second_blob] = second.finish();
    ASSERT_EQ(first_code, 0);
    ASSERT_EQ(second_code, 0);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(key_folder())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(kDefaultFolderKey) + ".lock",
                                               std::string(kDefaultFolderKey) + ".tpmkey"}));

    auto custody = tpm_custody(tpm_.tcti());
    EXPECT_TRUE(custody->unwrap(from_hex_line(first_blob))
                    .value()
                    .locked_secret_equal(from_hex_line(first_key)));
    EXPECT_TRUE(custody->unwrap(from_hex_line(second_blob))
                    .value()
                    .locked_secret_equal(from_hex_line(second_key)));
}

TEST_F(TpmCustodyTest, IdentitySealedByTheTpmOpensAfterARestartAndOnNoOtherMachine) {
    TempFolder data;
    auto run = [&](const std::string& tcti) {
        HelperProcess engine({"identity", tcti, key_folder().string(), home_.join("key-store"),
                              data.path().string()});
        engine.release();
        return engine.finish();
    };
    const auto [created_code, created] = run(tpm_.tcti());
    ASSERT_EQ(created_code, 0) << created;
    EXPECT_EQ(created.substr(0, 6), "1 dvc_") << created;

    // The custody byte follows the 4-byte label length and the 14-byte label.
    std::ifstream file(data.path() / "identity.sealed", std::ios::binary);
    file.seekg(18);
    EXPECT_EQ(file.get(), 1);

    // The engine restarts: the same identity opens again through the same TPM.
    EXPECT_EQ(run(tpm_.tcti()), std::make_pair(0, created));

    // The folders carried to another machine: its TPM cannot open the data key.
    SwtpmInstance other_machine;
    EXPECT_EQ(run(other_machine.tcti()), std::make_pair(1, std::string("error 13\n")));
}

TEST_F(TpmCustodyTest, AMachineWithoutATpmSealsWithTheOsStoreAndSaysNothingOfTheTpm) {
    TempFolder data;
    HelperProcess engine({"identity", velmir::test::unreachable_tcti(), key_folder().string(),
                          home_.join("key-store"), data.path().string()});
    engine.release();
    const auto [code, output] = engine.finish();
    ASSERT_EQ(code, 0) << output;
    // One line: the custody byte and the device id ("dvc_" and 43 characters).
    EXPECT_EQ(output.size(), 2u + 47u + 1u) << output;
    EXPECT_EQ(output.substr(0, 6), "2 dvc_") << output;
}

TEST(TpmMeasurement, EveryNewSelectorAsksAnewWhetherTheTpmAnswers) {
    // The machine's TPM does not answer when the factory is made, comes up, stops, comes back.
    SwtpmInstance tpm;
    tpm.stop();
    const TempFolder home;
    const CustodyPlaces places{{tpm.tcti(), home.path() / "tpm-keys"}, home.join("key-store")};
    const std::string folder = "/srv/velmir-test-never-written";
    const auto automatic = custody_factory(folder, CustodyPolicy::Auto, places);
    const auto tpm_only = custody_factory(folder, CustodyPolicy::Tpm, places);
    const Bytes key = fresh_key();
    const auto seal_with = [&](const CustodyFactory& factory) {
        return factory().value()->seal(key);
    };

    EXPECT_EQ(seal_with(automatic).value().kind, CustodyKind::OsStore);
    EXPECT_EQ(seal_with(tpm_only).error(), KeyProviderErrorKind::KeyProtector);

    tpm.restart();
    const auto by_tpm = seal_with(automatic);
    ASSERT_TRUE(by_tpm.ok());
    EXPECT_EQ(by_tpm.value().kind, CustodyKind::Tpm);
    EXPECT_EQ(seal_with(tpm_only).value().kind, CustodyKind::Tpm);

    // Gone again: new seals go to the OS store or are refused, and what the TPM sealed is
    // refused rather than handed to the other custody.
    tpm.stop();
    EXPECT_EQ(seal_with(automatic).value().kind, CustodyKind::OsStore);
    EXPECT_EQ(seal_with(tpm_only).error(), KeyProviderErrorKind::KeyProtector);
    EXPECT_EQ(automatic().value()->unseal(CustodyKind::Tpm, by_tpm.value().wrapped).error(),
              KeyProviderErrorKind::KeyProtector);

    // The same TPM back: what it sealed opens again.
    tpm.restart();
    auto opened = tpm_only().value()->unseal(CustodyKind::Tpm, by_tpm.value().wrapped);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened.value().locked_secret_equal(key));
}

}  // namespace
}  // namespace velmir::key_provider
