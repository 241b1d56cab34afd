// An engine whose TPM comes up after it started, or stops while it runs: every operation asks
// anew whether the TPM answers, the diagnosis and the seals agree, and nothing sealed by the TPM
// is given to the other custody or overwritten while the TPM is away.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "capturing_log.hpp"
#include "device/device_status.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "serve/dispatch.hpp"
#include "state/engine_state.hpp"
#include "swtpm_instance.hpp"
#include "temp_folder.hpp"
#include "tpm_setting.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using key_provider::CustodyPolicy;

constexpr CallerKey kAgent{1000, true};

struct Diagnosed {
    std::string tpm, identity, sealing;
    std::optional<std::string> identity_custody, sealing_custody;
    bool reset_possible;
};

struct Status {
    ipc_proto::RegistrationState state;
    std::optional<std::string> device_id, custody;
};

std::optional<std::string> text(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// One engine over a simulator that is not answering yet; its custody is the engine's own
// factory, with the key folders of the test instead of the account's.
class TpmEngine {
  public:
    explicit TpmEngine(CustodyPolicy policy) : setting_(tpm_.tcti()) {
        tpm_.stop();
        EngineSettings settings;
        settings.data_folder = folder_.join("identity");
        settings.custody_policy = policy;
        settings.log = std::make_shared<test::CapturingLog>();
        state_ = std::make_unique<EngineState>(std::move(settings));
        const key_provider::CustodyPlaces places{{tpm_.tcti(), folder_.path() / "tpm-keys"},
                                                 folder_.join("key-store")};
        state_->custody_factory =
            key_provider::custody_factory(state_->data_folder, policy, places);
    }

    test::SwtpmInstance& tpm() { return tpm_; }

    OpOutcome run(ipc_proto::EngineOp op) {
        return run_engine_op(*state_, kAgent, {op, ipc_proto::NoArgs{}},
                             std::chrono::steady_clock::now() + std::chrono::seconds{15});
    }

    Diagnosed diagnose() {
        auto outcome = run(ipc_proto::EngineOp::diagnose);
        EXPECT_TRUE(outcome.ok());
        const auto& d = std::get<ipc_proto::DiagnosisResult>(outcome.value());
        return {std::string(d.tpm),       std::string(d.identity), std::string(d.sealing),
                text(d.identity_custody), text(d.sealing_custody), d.reset_possible};
    }

    Status status() {
        auto outcome = answer_get_status(*state_, kAgent);
        EXPECT_TRUE(outcome.ok());
        const auto& s = std::get<ipc_proto::StatusResult>(outcome.value());
        return {s.state, text(s.device_id), text(s.custody)};
    }

    std::string identity_bytes() const {
        std::ifstream in(folder_.join("identity") + "/" + key_provider::kIdentityFileName,
                         std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

  private:
    test::SwtpmInstance tpm_;
    // The diagnosis asks the environment's TPM whether it answers.
    test::TpmSetting setting_;
    test::TempFolder folder_;
    std::unique_ptr<EngineState> state_;
};

ErrorCode code_of(const OpOutcome& outcome) {
    return outcome.ok() ? ErrorCode::internal : outcome.error().code;
}

TEST(CustodyMeasurement, ATpmThatComesUpAfterTheStartIsUsedByTheNextOperation) {
    for (const auto policy : {CustodyPolicy::Tpm, CustodyPolicy::Auto}) {
        const std::string name(key_provider::custody_policy_name(policy));
        TpmEngine engine(policy);

        const Diagnosed before = engine.diagnose();
        EXPECT_EQ(before.tpm, "absent") << name;
        if (policy == CustodyPolicy::Tpm) {
            EXPECT_EQ(before.sealing, "failed") << name;
            EXPECT_EQ(before.sealing_custody, std::nullopt) << name;
            EXPECT_EQ(code_of(engine.run(ipc_proto::EngineOp::create_identity)),
                      ErrorCode::identity_unavailable);
            EXPECT_EQ(engine.status().state, ipc_proto::RegistrationState::no_identity);
        } else {
            EXPECT_EQ(before.sealing, "ok") << name;
            EXPECT_EQ(before.sealing_custody, "os_store") << name;
        }

        engine.tpm().restart();
        const Diagnosed after = engine.diagnose();
        EXPECT_EQ(after.tpm, "present") << name;
        EXPECT_EQ(after.sealing, "ok") << name;
        EXPECT_EQ(after.sealing_custody, "tpm_sealed") << name;
        EXPECT_TRUE(after.reset_possible) << name;

        ASSERT_TRUE(engine.run(ipc_proto::EngineOp::create_identity).ok()) << name;
        const Status created = engine.status();
        EXPECT_EQ(created.state, ipc_proto::RegistrationState::unregistered) << name;
        EXPECT_EQ(created.custody, "tpm_sealed") << name;
    }
}

TEST(CustodyMeasurement, ATpmThatStopsIsFoundAbsentAndWhatItSealedWaitsForIt) {
    for (const auto policy : {CustodyPolicy::Tpm, CustodyPolicy::Auto}) {
        const std::string name(key_provider::custody_policy_name(policy));
        TpmEngine engine(policy);
        engine.tpm().restart();
        ASSERT_TRUE(engine.run(ipc_proto::EngineOp::create_identity).ok()) << name;
        const Status created = engine.status();
        ASSERT_EQ(created.custody, "tpm_sealed") << name;
        const std::string sealed = engine.identity_bytes();

        engine.tpm().stop();
        const Diagnosed gone = engine.diagnose();
        EXPECT_EQ(gone.tpm, "absent") << name;
        EXPECT_EQ(gone.identity, "cannot_unseal") << name;
        EXPECT_EQ(gone.identity_custody, "tpm_sealed") << name;
        if (policy == CustodyPolicy::Tpm) {
            EXPECT_EQ(gone.sealing, "failed") << name;
            EXPECT_EQ(gone.sealing_custody, std::nullopt) << name;
            EXPECT_FALSE(gone.reset_possible) << name;
        } else {
            // New seals may go to the OS store; the TPM's identity stays the TPM's.
            EXPECT_EQ(gone.sealing, "ok") << name;
            EXPECT_EQ(gone.sealing_custody, "os_store") << name;
        }
        EXPECT_EQ(engine.status().state, ipc_proto::RegistrationState::degraded) << name;
        // Under tpm no new identity can be sealed; under auto one could, but the stored one is
        // never replaced by a create.
        EXPECT_EQ(
            code_of(engine.run(ipc_proto::EngineOp::create_identity)),
            policy == CustodyPolicy::Tpm ? ErrorCode::identity_unavailable : ErrorCode::bad_request)
            << name;
        EXPECT_EQ(engine.identity_bytes(), sealed) << name;

        engine.tpm().restart();
        const Status back = engine.status();
        EXPECT_EQ(back.state, ipc_proto::RegistrationState::unregistered) << name;
        EXPECT_EQ(back.device_id, created.device_id) << name;
        EXPECT_EQ(back.custody, "tpm_sealed") << name;
        EXPECT_EQ(engine.diagnose().identity, "ok") << name;
        EXPECT_EQ(engine.identity_bytes(), sealed) << name;
    }
}

}  // namespace
}  // namespace velmir::engine
