// A reset that lands while an operation of the old identity waits at a file lock: the writer of
// "state.sealed" or "client_cert.sealed" must not write for the identity that is gone, or the new
// identity could not encrypt until the next reset.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>

#include "engine_harness.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/identity.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using test::b64url;
using test::EngineHarness;
using test::kGroup;

// Whether some thread of this process is inside flock(2) now.
bool a_thread_waits_in_flock() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        if (in >> number && number == SYS_flock) return true;
    }
    return false;
}

// Polls, with a bound generous enough for a busy machine: the encryption first enrols or fetches
// over TLS, which under the sanitizers on two loaded cores can take seconds.
void wait_until_a_thread_waits_in_flock() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (!a_thread_waits_in_flock() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    ASSERT_TRUE(a_thread_waits_in_flock());
}

// What a reset does to the files, done while the test holds a lock the reset would wait for:
// a new "identity.sealed" in place of the old, then the old identity's files removed.
std::string replace_identity_files(EngineHarness& engine) {
    auto custody = engine.state().custody_factory();
    const key_provider::IdentityStore store{engine.data_file(key_provider::kIdentityFileName),
                                            *custody.value(), key_provider::MlKemSuite::MlKem1024};
    auto generated = key_provider::generate_identity(store.custody, store.suite);
    EXPECT_TRUE(key_provider::write_file_replace(store.identity_path, generated.value().seal).ok());
    std::filesystem::remove(engine.data_file(key_provider::kStateFileName));
    std::filesystem::remove(engine.data_file(key_provider::kClientCertFileName));
    set_registration_unregistered(engine.state().registration_state,
                                  generated.value().info.device_id);
    return generated.value().info.device_id;
}

class ResetRace : public test::GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "p"}});
    }

    // The new identity registers, is approved and encrypts.
    void new_identity_encrypts(EngineHarness& engine, const std::string& device) {
        ASSERT_TRUE(engine.register_device().ok());
        gateway().call({{"op", "approve"}, {"groupId", kGroup}, {"deviceId", device}});
        auto outcome = engine.encrypt(b64url("after the reset"));
        EXPECT_TRUE(outcome.ok()) << static_cast<int>(test::code_of(outcome));
    }
};

// Holds `file`'s lock while an encryption of the old identity runs into it, replaces the identity
// meanwhile, lets the encryption go on, and gives its outcome and the new device id.
std::pair<OpOutcome, std::string> encrypt_across_a_reset(EngineHarness& engine, const char* file) {
    std::optional<key_provider::DataFileLock> lock(
        key_provider::lock_data_file(engine.data_file(file) +
                                     std::string(key_provider::kLockFileSuffix))
            .value());
    std::optional<OpOutcome> outcome;
    std::thread encrypting([&] { outcome.emplace(engine.encrypt(b64url("in flight"))); });
    wait_until_a_thread_waits_in_flock();
    std::string fresh = replace_identity_files(engine);
    lock.reset();  // released: the encryption goes on
    encrypting.join();
    return {std::move(*outcome), std::move(fresh)};
}

TEST_F(ResetRace, AnEncryptionWaitingAtTheFloorWriteDoesNotWriteForTheOldIdentity) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("floor 1").empty());
    gateway().call({{"op", "rotate"}, {"groupId", kGroup}});  // the next encryption raises it

    auto [outcome, fresh] = encrypt_across_a_reset(engine, key_provider::kStateFileName);
    EXPECT_EQ(test::code_of(outcome), ErrorCode::identity_unavailable);
    EXPECT_FALSE(std::filesystem::exists(engine.data_file(key_provider::kStateFileName)));
    new_identity_encrypts(engine, fresh);
}

TEST_F(ResetRace, AnEnrolmentWaitingAtTheCertificateLockDoesNotStoreForTheOldIdentity) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());  // no certificate yet: the first encryption enrols

    auto [outcome, fresh] = encrypt_across_a_reset(engine, key_provider::kClientCertFileName);
    EXPECT_EQ(test::code_of(outcome), ErrorCode::identity_unavailable);
    EXPECT_FALSE(std::filesystem::exists(engine.data_file(key_provider::kClientCertFileName)));
    for (const auto& r : gateway().requests()) {
        EXPECT_EQ(r.path.find("/certificate"), std::string::npos) << "nothing was enrolled";
    }
    new_identity_encrypts(engine, fresh);
}

}  // namespace
}  // namespace velmir::engine
