/*
 * Builds an EngineState over a temporary folder and turns short calls into engine requests, which
 * all pass through run() on the calling thread. The constructor fills the settings, creates the
 * state and then sets its hooks for custody, Unix time and report pauses, so a test can steer or
 * watch them. set_up_device does the steps an encryption builds on: identity, registration,
 * approval by the gateway. The free functions at the end read an outcome's error code and wait for
 * requests that reach the gateway.
 */
#pragma once
// One engine in-process for a test: a private data folder and key store, a capturing log, a clock
// the test can move, and the engine's state pointed at the suite's test gateway. The helpers send
// requests through run_engine_op exactly as the pipe server would hand them over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64url.hpp"
#include "capturing_log.hpp"
#include "engine/trusted_kms_keys.hpp"
#include "gateway_test_suite.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/length_prefixed.hpp"
#include "platform/os_key_store.hpp"
#include "platform/wall_clock.hpp"
#include "serve/dispatch.hpp"
#include "state/engine_state.hpp"
#include "temp_folder.hpp"

namespace velmir::test {

inline constexpr const char* kBearer = "test-bearer-token";
inline constexpr const char* kGroup = "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f";
inline constexpr const char* kOtherGroup = "7e0a6c1d-2b3c-4d5e-8f60-718293a4b5c6";
inline constexpr const char* kUser = "00010203-0405-0607-0809-0a0b0c0d0e0f";
// The two callers differ only in the flag, and the engine keeps separate records for them.
inline constexpr engine::CallerKey kAgent{1000, true};
inline constexpr engine::CallerKey kHost{1000, false};

inline std::string b64url(std::string_view text) {
    return crypto_base64url_encode(key_provider::as_bytes(text));
}

inline std::string b64url(ByteView bytes) {
    return crypto_base64url_encode(bytes);
}

// The result is taken without a check, so pass only text known to be valid base64url.
inline Bytes unb64url(std::string_view text) {
    return crypto_base64url_decode(text).value();
}

// The unix_time_now hook holds `this`, so the object must stay where it was made; its atomic
// member already rules out copies and moves.
class EngineHarness {
  public:
    explicit EngineHarness(const TestGateway& gateway, bool audit = false) {
        engine::EngineSettings settings;
        settings.data_folder = folder_.join("identity");
        settings.operation_audit = audit;
        settings.gateway = engine::GatewaySettings{gateway.url(), {TestGateway::pin()}};
        settings.trusted_kms_keys = engine::parse_trusted_kms_keys();
        // The engine and the harness share one log, so a test can read it while the engine still
        // writes.
        settings.log = log_;
        state_ = std::make_unique<engine::EngineState>(std::move(settings));
        // The key store lies beside the data folder, not in it, so a test can remove identity
        // files without touching the stored keys. The path is captured by value and each custody
        // is made over the same folder.
        const std::string key_store = folder_.join("key-store");
        state_->custody_factory = [key_store]()
            -> key_provider::KeyResult<std::unique_ptr<key_provider::CustodyProvider>> {
            return key_provider::make_os_store_custody(platform::make_account_key_store(key_store));
        };
        state_->unix_time_now = [this]() -> std::optional<std::uint64_t> {
            // Zero means "not fixed": the system clock is used until set_unix_time gives another
            // value, and again after set_unix_time(0).
            if (const std::uint64_t fixed = fixed_unix_.load(); fixed != 0) return fixed;
            return platform::unix_seconds(platform::system_wall_clock().now()).value();
        };
        // A report thread may outlive this harness: it holds the record of its pauses with it.
        state_->report_pause = [pauses = pauses_](std::chrono::seconds span) {
            // Only notes the span and returns without sleeping, so pauses cost a test no time. The
            // lock is needed because a report thread writes while the test may read.
            std::lock_guard lock(pauses->mutex);
            pauses->spans.push_back(span);
        };
    }

    engine::EngineState& state() { return *state_; }
    CapturingLog& log() { return *log_; }
    const TempFolder& folder() const { return folder_; }
    std::string data_file(const char* name) const { return folder_.join("identity") + "/" + name; }

    // Stops the engine's Unix clock (certificate ages) at this second.
    void set_unix_time(std::uint64_t seconds) { fixed_unix_ = seconds; }

    std::vector<std::chrono::seconds> report_pauses() {
        std::lock_guard lock(pauses_->mutex);
        return pauses_->spans;
    }

    engine::OpOutcome run(const ipc_proto::EngineRequest& request,
                          engine::CallerKey caller = kAgent) {
        // The deadline is 15 s from this call, on the steady clock, so set_unix_time does not
        // affect it.
        return engine::run_engine_op(*state_, caller, request,
                                     std::chrono::steady_clock::now() + std::chrono::seconds{15});
    }

    engine::OpOutcome create_identity() {
        return run({ipc_proto::EngineOp::create_identity, ipc_proto::NoArgs{}});
    }
    engine::OpOutcome reset_identity() {
        return run({ipc_proto::EngineOp::reset_identity, ipc_proto::NoArgs{}});
    }

    engine::OpOutcome register_device(std::optional<std::string_view> name = std::nullopt) {
        return run({ipc_proto::EngineOp::register_device, ipc_proto::RegisterArgs{kBearer, name}});
    }

    // The device id the last identity operation answered.
    std::string device_id() const { return device_id_; }

    // create_identity, register_device, and the gateway's approval for `group`.
    void set_up_device(TestGateway& gateway, std::string_view group = kGroup) {
        // A failed ASSERT leaves only this helper, not the test that called it, so later steps
        // then run on a device that is not set up.
        auto created = create_identity();
        ASSERT_TRUE(created.ok());
        // Copied into a string of its own, because `created` ends with this method while
        // device_id_ is needed for the approval and by later calls.
        device_id_ = std::string(std::get<ipc_proto::IdentityResult>(created.value()).device_id);
        ASSERT_TRUE(register_device().ok());
        gateway.call({{"op", "approve"}, {"groupId", group}, {"deviceId", device_id_}});
    }

    // Only this and set_up_device change device_id(). A test that calls create_identity or
    // reset_identity itself must pass the new id here.
    void remember_device(std::string_view id) { device_id_ = std::string(id); }

    // Expects text that is already base64url; token_of takes plain text and encodes it itself.
    engine::OpOutcome encrypt(std::string_view plaintext_b64, std::string_view group = kGroup,
                              engine::CallerKey caller = kAgent, std::string_view user = kUser) {
        return run({ipc_proto::EngineOp::encrypt,
                    ipc_proto::EncryptArgs{kBearer, group, user, plaintext_b64,
                                           ipc_proto::DataKind::text, std::nullopt}},
                   caller);
    }

    engine::OpOutcome decrypt(std::string_view token, engine::CallerKey caller = kAgent) {
        return run(
            {ipc_proto::EngineOp::decrypt,
             ipc_proto::DecryptArgs{kBearer, token, ipc_proto::DataKind::text, std::nullopt}},
            caller);
    }

    // The token of a successful encryption of `plaintext`, or an empty text.
    std::string token_of(std::string_view plaintext, std::string_view group = kGroup) {
        const std::string encoded = b64url(plaintext);
        auto outcome = encrypt(encoded, group);
        // EXPECT marks the test as failed but lets it run on, hence the empty text below. The
        // error is read only when there is one.
        EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? 0 : static_cast<int>(outcome.error().code));
        if (!outcome.ok()) return {};
        return std::string(std::get<ipc_proto::EncryptionResult>(outcome.value()).token);
    }

  private:
    // Members are destroyed in reverse order, so the folder and the log, declared before the
    // state, outlast it.
    TempFolder folder_;
    std::shared_ptr<CapturingLog> log_ = std::make_shared<CapturingLog>();
    std::unique_ptr<engine::EngineState> state_;
    // Atomic because the test may move the clock while an engine thread reads it.
    std::atomic<std::uint64_t> fixed_unix_{0};
    // Kept apart from the harness, mutex included, so that a thread holding the shared pointer can
    // still lock it after the harness is gone.
    struct Pauses {
        std::mutex mutex;
        std::vector<std::chrono::seconds> spans;
    };
    std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
    std::string device_id_;
};

// A success also gives `internal`, so a test that expects that very code must check ok() as well.
inline ipc_proto::ErrorCode code_of(const engine::OpOutcome& outcome) {
    return outcome.ok() ? ipc_proto::ErrorCode::internal : outcome.error().code;
}

// Waits (up to a few seconds) until the gateway has recorded `count` requests to a path that
// contains `path_part`; gives what it recorded.
inline std::vector<RecordedRequest> wait_for_requests(TestGateway& gateway,
                                                      std::string_view path_part,
                                                      std::size_t count) {
    std::vector<RecordedRequest> found;
    // 500 rounds with 10 ms sleeps make about 5 s. When they run out, the shorter list is returned
    // without a failure, so the caller must check its size.
    for (int i = 0; i < 500; ++i) {
        // Each round reads the gateway's whole record again; without the clear, earlier matches
        // would be counted twice.
        found.clear();
        for (auto& r : gateway.requests()) {
            if (r.path.find(path_part) != std::string::npos) found.push_back(r);
        }
        if (found.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return found;
}

}  // namespace velmir::test
