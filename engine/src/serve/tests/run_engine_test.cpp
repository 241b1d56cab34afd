// The start-up order of run_engine for the build values this build never has (no KMS key, no
// publisher, a release build), each run in a child of the test: the hardening cannot be undone,
// and the account's key store is a folder of the test's, bound over its home in a mount
// namespace of the child's own.
#include "engine/run_engine.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capturing_log.hpp"
#include "child_process.hpp"
#include "device/client_certificate.hpp"
#include "device/operation_context.hpp"
#include "engine/trusted_kms_keys.hpp"
#include "engine_harness.hpp"
#include "platform/shutdown_signals.hpp"
#include "temp_folder.hpp"

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;

struct Expected {
    StartupError error;
    std::vector<std::uint32_t> events;
};

class RunEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.data_folder = folder_.join("identity");
        settings_.gateway = GatewaySettings{"https://gateway.example", {api_client::TlsPin{}}};
        build_ = this_build();
    }

    // Runs `body` in a child whose account's home (and so its key store) is a folder of the
    // test's own.
    std::string in_own_home(const std::function<std::string()>& body) {
        const std::string home = folder_.join("home");
        std::filesystem::create_directories(home);
        return test::run_in_child([&]() -> std::string {
            const passwd* account = ::getpwuid(::geteuid());
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                account == nullptr ||
                ::mount(home.c_str(), account->pw_dir, nullptr, MS_BIND, nullptr) != 0) {
                return "SKIP: no mount namespace for the key store";
            }
            return body();
        });
    }

    // Runs the engine in a child and tells what came out, in the form "<error> <event ids>".
    std::string run(bool development) {
        return in_own_home([&]() -> std::string {
            auto log = std::make_shared<test::CapturingLog>();
            auto stop = std::make_shared<StopSignal>();
            bool served = false;
            auto result = run_engine(
                settings_, development, log, stop, [&] { served = true; }, build_);
            std::string outcome = result ? "ok" : std::to_string(static_cast<int>(result.error()));
            for (auto id : log->event_ids()) outcome += " " + std::to_string(id);
            if (served) outcome += " served";
            if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) outcome += " hardened";
            return outcome;
        });
    }

    std::string identity_file() const { return folder_.join("identity/identity.sealed"); }

    test::TempFolder folder_;
    EngineSettings settings_;
    EngineBuildValues build_;
};

#define SKIP_WITHOUT_NAMESPACES(outcome) \
    if ((outcome).starts_with("SKIP: ")) GTEST_SKIP() << (outcome).substr(6)

TEST_F(RunEngine, ABuildWithoutKmsKeysFailsAfterTheIdentityStep) {
    build_.trusted_kms_keys = "";
    const std::string development = run(true);
    SKIP_WITHOUT_NAMESPACES(development);
    // The development run created the identity first (6002).
    EXPECT_EQ(development, "3 6002");
    EXPECT_TRUE(std::filesystem::exists(identity_file()));
    // Without the development flag: hardened first, the identity only read.
    EXPECT_EQ(run(false), "3 hardened");
}

TEST_F(RunEngine, ABuildWithoutAPublisherDigestFails) {
    // The first run creates the identity (6002); the later ones find it.
    std::string created = " 6002";
    for (const char* digest :
         {"", "00", "zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}) {
        build_.publisher_cert_sha256 = digest;
        const std::string outcome = run(true);
        SKIP_WITHOUT_NAMESPACES(outcome);
        EXPECT_EQ(outcome, "4" + created) << digest;
        created.clear();
    }
}

TEST_F(RunEngine, AReleaseBuildRefusesTheDevelopmentModeBeforeAnyPipe) {
    build_.development_build = false;
    const std::string outcome = run(true);
    SKIP_WITHOUT_NAMESPACES(outcome);
    EXPECT_EQ(outcome, "7 6002");
    // A second run finds the identity: nothing is created, nothing logged.
    EXPECT_EQ(run(true), "7");
}

TEST_F(RunEngine, AReleaseBuildRefusesToServeAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can show the refusal of root";
    build_.development_build = false;
    const std::string outcome = run(false);
    SKIP_WITHOUT_NAMESPACES(outcome);
    EXPECT_EQ(outcome, "0 hardened");
}

TEST_F(RunEngine, AnUnusableIdentityIsReportedAndTheStartGoesOn) {
    std::filesystem::create_directories(folder_.join("identity"));
    std::ofstream(identity_file()) << "not an identity";
    ASSERT_EQ(::chmod(identity_file().c_str(), 0600), 0);
    build_.trusted_kms_keys = "";
    for (bool development : {true, false}) {
        const std::string outcome = run(development);
        SKIP_WITHOUT_NAMESPACES(outcome);
        EXPECT_EQ(outcome, development ? "3 6003" : "3 6003 hardened");
    }
    std::ifstream kept(identity_file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not an identity");
}

TEST_F(RunEngine, TheGatewayAddressIsRequired) {
    settings_.gateway.reset();
    const std::string outcome = run(true);
    SKIP_WITHOUT_NAMESPACES(outcome);
    EXPECT_EQ(outcome, "2 6002");
}

// A device with a certificate the test gateway enrolled, made through the operations as the
// agent makes it; gives the certificate's end (Unix seconds), none when it did not come about.
std::optional<std::uint64_t> enrol_device(const EngineSettings& settings) {
    EngineSettings own = settings;
    own.trusted_kms_keys = parse_trusted_kms_keys();
    own.log = std::make_shared<test::CapturingLog>();
    EngineState state(std::move(own));
    const auto run = [&](ipc_proto::EngineRequest request) {
        return run_engine_op(state, test::kAgent, request, std::chrono::steady_clock::now() + 15s);
    };
    if (!run({ipc_proto::EngineOp::create_identity, ipc_proto::NoArgs{}}).ok() ||
        !run({ipc_proto::EngineOp::register_device,
              ipc_proto::RegisterArgs{test::kBearer, std::nullopt}})
             .ok()) {
        return std::nullopt;
    }
    // An encryption enrols the certificate before it asks for a key, whatever the answer.
    const std::string plaintext = test::b64url("x");
    static_cast<void>(
        run({ipc_proto::EngineOp::encrypt,
             ipc_proto::EncryptArgs{test::kBearer, test::kGroup, test::kUser, plaintext,
                                    ipc_proto::DataKind::text, std::nullopt}}));
    auto identity = load_identity(state);
    if (!identity) return std::nullopt;
    auto store = load_client_certificate(state, identity->info.device_id);
    if (!store) return std::nullopt;
    auto record = read_client_certificate_file(store.value());
    if (!record || !record.value() || !record.value()->current) return std::nullopt;
    return record.value()->current->not_after;
}

// The renewal thread runs beside the workers: on a clock a day before the certificate ends it
// renews the certificate at once, and a SIGTERM still ends the run promptly.
TEST_F(RunEngine, AServingEngineRenewsADueCertificateAndStillStopsOnSigterm) {
    test::TestGateway gateway;
    gateway.call({{"op", "settings"}, {"certificateDays", 365}});
    settings_.gateway = GatewaySettings{gateway.url(), {test::TestGateway::pin()}};
    const std::string outcome = in_own_home([&]() -> std::string {
        ::alarm(120);  // a run that never ends fails the test instead of holding it
        auto stop = std::make_shared<StopSignal>();
        const auto signals = platform::ShutdownSignalWatcher::start(
            [stop](platform::ShutdownSignal) { stop->request_stop(); });
        if (!signals) return "no signal watcher";
        const auto not_after = enrol_device(settings_);
        if (!not_after) return "no certificate enrolled";

        EngineRunSeams seams;
        const std::uint64_t due = *not_after - 86'400;
        seams.unix_time_now = [due] { return std::optional<std::uint64_t>(due); };
        auto log = std::make_shared<test::CapturingLog>();
        std::string result = "running";
        std::thread engine([&] {
            const auto run = run_engine(
                settings_, false, log, stop, [] {}, build_, seams);
            result = run ? "ok" : std::to_string(static_cast<int>(run.error()));
        });
        for (int i = 0; i < 2000 && !log->has(6040); ++i) std::this_thread::sleep_for(10ms);
        const auto asked = std::chrono::steady_clock::now();
        ::kill(::getpid(), SIGTERM);
        engine.join();
        std::string found = result;
        for (auto id : log->event_ids()) found += " " + std::to_string(id);
        if (std::chrono::steady_clock::now() - asked > 5s) found += " slow to stop";
        return found;
    });
    SKIP_WITHOUT_NAMESPACES(outcome);
    EXPECT_EQ(outcome, "ok 6000 6040 6001");
    EXPECT_EQ(test::wait_for_requests(gateway, "/certificate/renew", 1).size(), 1u);
}

TEST(StartupError, MessagesAndTheirEvent) {
    EXPECT_EQ(startup_error_message(StartupError::Hardening),
              "the process hardening could not be applied in full");
    EXPECT_EQ(startup_error_message(StartupError::NotStartedByServiceManager),
              "not started by the service manager: use \"serve\" in a console");
    const EngineEvent event = startup_failed_event(StartupError::NoKmsKeys);
    EXPECT_EQ(event.id, 6005u);
    EXPECT_EQ(event.level, platform::LogLevel::Error);
    EXPECT_EQ(event.text, "this build trusts no KMS key (VELMIR_KMS_TRUSTED_KEYS)");
}

}  // namespace
}  // namespace velmir::engine
