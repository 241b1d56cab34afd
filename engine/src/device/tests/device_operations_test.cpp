// Registration, identity creation and reset, and diagnosis, through the runner against the test
// gateway; custody doubles stand in for a custody that lies or is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "acl_helpers.hpp"
#include "device/device_name.hpp"
#include "device/device_operations.hpp"
#include "device/device_status.hpp"
#include "engine_harness.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using test::EngineHarness;
using test::kGroup;
using Json = nlohmann::json;

// A custody that seals like the real one but opens something else, or nothing.
class LyingCustody final : public key_provider::CustodyProvider {
  public:
    enum class Lie { OpensOtherBytes, OpensNothing };
    LyingCustody(std::unique_ptr<key_provider::CustodyProvider> real, Lie lie)
        : real_(std::move(real)), lie_(lie) {}

    key_provider::CustodyKind kind() const override { return real_->kind(); }
    key_provider::KeyResult<Bytes> wrap(ByteView key) const override { return real_->wrap(key); }
    key_provider::KeyResult<key_provider::LockedBuffer> unwrap(ByteView wrapped) const override {
        return unseal(kind(), wrapped);
    }
    bool accepts(key_provider::CustodyKind kind) const override { return real_->accepts(kind); }
    key_provider::KeyResult<key_provider::SealedKey> seal(ByteView key) const override {
        return real_->seal(key);
    }
    key_provider::KeyResult<key_provider::LockedBuffer> unseal(key_provider::CustodyKind kind,
                                                               ByteView wrapped) const override {
        if (lie_ == Lie::OpensNothing) return key_provider::fail::kKeyProtector;
        auto opened = real_->unseal(kind, wrapped);
        if (opened) opened.value().data()[0] ^= 1;
        return opened;
    }

  private:
    std::unique_ptr<key_provider::CustodyProvider> real_;
    Lie lie_;
};

void swap_in_lying_custody(EngineHarness& engine, LyingCustody::Lie lie) {
    auto real = engine.state().custody_factory;
    engine.state().custody_factory =
        [real, lie]() -> key_provider::KeyResult<std::unique_ptr<key_provider::CustodyProvider>> {
        auto made = real();
        if (!made) return made.error();
        return std::unique_ptr<key_provider::CustodyProvider>(
            std::make_unique<LyingCustody>(std::move(made).value(), lie));
    };
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class DeviceOperations : public test::GatewayTestSuite {};

TEST_F(DeviceOperations, RegistrationUsesTheComputersNameWhenNoneIsGiven) {
    EngineHarness engine(gateway());
    ASSERT_TRUE(engine.create_identity().ok());
    auto registered = engine.register_device();
    ASSERT_TRUE(registered.ok());
    const auto expected = default_device_name();
    const auto recorded = gateway().requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, "/devices");
    const Json body = Json::parse(recorded[0].body);
    if (expected) {
        EXPECT_EQ(body.at("name"), *expected);
        EXPECT_EQ(std::get<ipc_proto::RegistrationResult>(registered.value()).device_name,
                  *expected);
    } else {
        EXPECT_FALSE(body.contains("name"));
    }
    EXPECT_EQ(recorded[0].client_device, "") << "no certificate is enrolled for registering";
}

TEST_F(DeviceOperations, RegistrationFailuresMapToTheirCodes) {
    EngineHarness engine(gateway());
    auto created = engine.create_identity();
    ASSERT_TRUE(created.ok());
    const std::string device(std::get<ipc_proto::IdentityResult>(created.value()).device_id);
    const struct {
        const char* what;
        Json answer;
        ErrorCode code;
        std::optional<std::uint32_t> retry;
    } cases[] = {
        {"401", {{"status", 401}}, ErrorCode::login_required, std::nullopt},
        {"403", {{"status", 403}}, ErrorCode::denied, std::nullopt},
        {"495 is not retried here", {{"status", 495}}, ErrorCode::denied, std::nullopt},
        {"409", {{"status", 409}}, ErrorCode::device_owned_by_other_account, std::nullopt},
        {"413", {{"status", 413}}, ErrorCode::too_large, std::nullopt},
        {"422", {{"status", 422}}, ErrorCode::bad_request, std::nullopt},
        {"429 with Retry-After 7",
         {{"status", 429}, {"headers", Json::array({Json::array({"Retry-After", "7"})})}},
         ErrorCode::rate_limited,
         7u},
        {"429 alone", {{"status", 429}}, ErrorCode::rate_limited, std::nullopt},
        {"503", {{"status", 503}}, ErrorCode::server_unavailable, std::nullopt},
        {"another device id",
         {{"status", 201},
          {"body",
           {{"id", "dvc_" + std::string(42, 'Z') + "A"},
            {"status", "PENDING"},
            {"createdAt", "t"}}}},
         ErrorCode::server_unavailable,
         std::nullopt},
    };
    for (const auto& c : cases) {
        gateway().script_one(c.answer);
        auto outcome = engine.register_device("Lab");
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.error().code, c.code) << c.what;
        EXPECT_EQ(outcome.error().retry_after_seconds, c.retry) << c.what;
    }
    EXPECT_EQ(registration_state_for(engine.state().registration_state, device),
              RegistrationState::unregistered);
    for (const auto& r : gateway().requests()) EXPECT_EQ(r.path, "/devices");
}

TEST_F(DeviceOperations, AGivenNameMustBeAValidDeviceName) {
    EngineHarness engine(gateway());
    ASSERT_TRUE(engine.create_identity().ok());
    for (const std::string_view name : {std::string_view(" Lab"), std::string_view(""),
                                        std::string_view("Lab\t"), std::string_view("a\x7f")}) {
        EXPECT_EQ(test::code_of(engine.register_device(name)), ErrorCode::bad_request) << name;
    }
    EXPECT_TRUE(gateway().requests().empty());
    EXPECT_TRUE(engine.register_device("Lab PC 2").ok());
}

TEST_F(DeviceOperations, WithoutAnIdentityOrWithASmallOneNothingIsSent) {
    EngineHarness engine(gateway());
    EXPECT_EQ(test::code_of(engine.register_device()), ErrorCode::identity_unavailable);
    engine.state().suite = key_provider::MlKemSuite::MlKem768;
    ASSERT_TRUE(engine.create_identity().ok()) << "a small identity can be made";
    EXPECT_EQ(test::code_of(engine.register_device()), ErrorCode::unsupported_suite);
    gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "p"}});
    EXPECT_EQ(test::code_of(engine.encrypt(test::b64url("x"))), ErrorCode::unsupported_suite);
    EXPECT_TRUE(gateway().requests().empty());
}

TEST_F(DeviceOperations, ASecondCreateLeavesTheFirstIdentityAlone) {
    EngineHarness engine(gateway());
    auto first = engine.create_identity();
    ASSERT_TRUE(first.ok());
    const std::string before = file_text(engine.data_file(key_provider::kIdentityFileName));
    EXPECT_EQ(test::code_of(engine.create_identity()), ErrorCode::bad_request);
    EXPECT_EQ(file_text(engine.data_file(key_provider::kIdentityFileName)), before);
}

TEST_F(DeviceOperations, AResetReplacesTheIdentityAndDropsItsState) {
    gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "p"}});
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("state and certificate are written now").empty());
    ASSERT_TRUE(std::filesystem::exists(engine.data_file(key_provider::kStateFileName)));
    ASSERT_TRUE(std::filesystem::exists(engine.data_file(key_provider::kClientCertFileName)));
    auto reset = engine.reset_identity();
    ASSERT_TRUE(reset.ok());
    const std::string fresh(std::get<ipc_proto::IdentityResult>(reset.value()).device_id);
    EXPECT_NE(fresh, engine.device_id());
    EXPECT_FALSE(std::filesystem::exists(engine.data_file(key_provider::kStateFileName)));
    EXPECT_FALSE(std::filesystem::exists(engine.data_file(key_provider::kClientCertFileName)));
    EXPECT_EQ(registration_state_for(engine.state().registration_state, fresh),
              RegistrationState::unregistered);
}

// Another account could have put the identity there, or can read what is there: it is not used
// until a reset moves the folder aside, whether the folder or one of its files is too open.
TEST_F(DeviceOperations, AResetMovesATooOpenFolderAside) {
    const struct {
        const char* name;
        const char* path;    // in the data folder, or the folder itself
        const char* acl;     // an ACL entry for another account, or none: mode 0755
        bool identity_read;  // the identity is read from there: the status is refused
    } cases[] = {
        {"the folder open to others", "", nullptr, true},
        {"the identity file open to others", key_provider::kIdentityFileName, nullptr, true},
        {"a lock file with an ACL entry for another account", "state.sealed.lock",
         "u::rw-,u:12345:rw-,g::---,m::rw-,o::---", false},
    };
    for (const auto& c : cases) {
        EngineHarness engine(gateway());
        ASSERT_TRUE(engine.create_identity().ok()) << c.name;
        const std::string folder = engine.folder().join("identity");
        const std::string path = *c.path == '\0' ? folder : folder + "/" + c.path;
        ASSERT_TRUE(std::filesystem::exists(path)) << c.name;
        if (c.acl == nullptr) {
            ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << c.name;
        } else {
            ASSERT_TRUE(test::set_acl(path, c.acl, ACL_TYPE_ACCESS)) << c.name;
        }
        EXPECT_EQ(key_provider::check_data_folder(folder).value(),
                  key_provider::DataFolderState::TooOpen)
            << c.name;
        EXPECT_EQ(answer_get_status(engine.state(), test::kAgent).ok(), !c.identity_read) << c.name;
        auto reset = engine.reset_identity();
        ASSERT_TRUE(reset.ok()) << c.name << ": " << static_cast<int>(reset.error().code);
        EXPECT_TRUE(engine.log().has(kEventFolderMovedAside)) << c.name;
        bool moved_aside = false;
        for (const auto& entry : std::filesystem::directory_iterator(engine.folder().path())) {
            moved_aside |= entry.path().filename().string().starts_with("identity.unusable-");
        }
        EXPECT_TRUE(moved_aside) << c.name;
        EXPECT_EQ(key_provider::check_data_folder(folder).value(),
                  key_provider::DataFolderState::Usable)
            << c.name;
        EXPECT_TRUE(std::filesystem::exists(engine.data_file(key_provider::kIdentityFileName)));
        EXPECT_TRUE(answer_get_status(engine.state(), test::kAgent).ok()) << c.name;
    }
}

TEST_F(DeviceOperations, AResetWhoseCustodyOpensSomethingElseChangesNothing) {
    EngineHarness engine(gateway());
    ASSERT_TRUE(engine.create_identity().ok());
    const std::string before = file_text(engine.data_file(key_provider::kIdentityFileName));
    swap_in_lying_custody(engine, LyingCustody::Lie::OpensOtherBytes);
    EXPECT_EQ(test::code_of(engine.reset_identity()), ErrorCode::identity_unavailable);
    EXPECT_EQ(file_text(engine.data_file(key_provider::kIdentityFileName)), before);
    EXPECT_FALSE(engine.log().has(kEventFolderMovedAside));
}

// The diagnosis fields that matter for each computer.
struct Diagnosed {
    std::string storage, identity, sealing, locked_memory;
    std::optional<std::string> identity_custody, sealing_custody;
    bool reset_possible;
};

Diagnosed diagnose(EngineHarness& engine) {
    auto outcome = engine.run({ipc_proto::EngineOp::diagnose, ipc_proto::NoArgs{}});
    EXPECT_TRUE(outcome.ok());
    const auto& d = std::get<ipc_proto::DiagnosisResult>(outcome.value());
    const auto text = [](std::optional<std::string_view> v) {
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    EXPECT_EQ(d.custody_policy, "auto");
    EXPECT_TRUE(d.tpm == "present" || d.tpm == "absent");
    return {std::string(d.storage),   std::string(d.identity),
            std::string(d.sealing),   std::string(d.locked_memory),
            text(d.identity_custody), text(d.sealing_custody),
            d.reset_possible};
}

TEST_F(DeviceOperations, DiagnosisDescribesEachComputerWithoutChangingIt) {
    EngineHarness engine(gateway());
    Diagnosed empty = diagnose(engine);
    EXPECT_EQ(empty.storage, "missing");
    EXPECT_EQ(empty.identity, "none");
    EXPECT_EQ(empty.identity_custody, std::nullopt);
    EXPECT_EQ(empty.sealing, "ok");
    EXPECT_EQ(empty.sealing_custody, "os_store");
    EXPECT_EQ(empty.locked_memory, "ok");
    EXPECT_TRUE(empty.reset_possible);
    EXPECT_FALSE(std::filesystem::exists(engine.folder().join("identity")));

    ASSERT_TRUE(engine.create_identity().ok());
    const Diagnosed healthy = diagnose(engine);
    EXPECT_EQ(healthy.storage, "ok");
    EXPECT_EQ(healthy.identity, "ok");
    EXPECT_EQ(healthy.identity_custody, "os_store");

    const std::string path = engine.data_file(key_provider::kIdentityFileName);
    const std::string whole = file_text(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 1);
    const Diagnosed damaged = diagnose(engine);
    EXPECT_EQ(damaged.identity, "damaged");
    EXPECT_EQ(damaged.identity_custody, std::nullopt);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;

    ASSERT_EQ(::chmod(engine.folder().join("identity").c_str(), 0750), 0);
    const Diagnosed open = diagnose(engine);
    EXPECT_EQ(open.storage, "too_open");
    EXPECT_EQ(open.identity, "ok") << "the identity is still probed";
    EXPECT_TRUE(open.reset_possible);
    ASSERT_EQ(::chmod(engine.folder().join("identity").c_str(), 0700), 0);

    swap_in_lying_custody(engine, LyingCustody::Lie::OpensNothing);
    const Diagnosed sealed_away = diagnose(engine);
    EXPECT_EQ(sealed_away.identity, "cannot_unseal");
    EXPECT_EQ(sealed_away.identity_custody, "os_store");
    EXPECT_EQ(sealed_away.sealing, "failed");
    EXPECT_EQ(sealed_away.sealing_custody, std::nullopt);
    EXPECT_FALSE(sealed_away.reset_possible);

    engine.state().custody_factory = [] {
        return key_provider::KeyResult<std::unique_ptr<key_provider::CustodyProvider>>(
            key_provider::KeyProviderError{key_provider::KeyProviderErrorKind::NoSecureStorage});
    };
    const Diagnosed no_custody = diagnose(engine);
    EXPECT_EQ(no_custody.identity, "unknown");
    EXPECT_EQ(no_custody.sealing, "failed");
    EXPECT_TRUE(engine.log().records().empty()) << "diagnosis logs nothing";
}

TEST(DeviceName, TheComputersNameIsTrimmedCutAndChecked) {
    const struct {
        std::string raw;
        std::optional<std::string> name;
    } cases[] = {
        {"  LAB-PC\t", "LAB-PC"},
        {std::string(120, 'a'), std::string(100, 'a')},
        {"LAB\x01PC", "LABPC"},
        {"LAB\xC2\x85PC", "LABPC"},  // U+0085 is a control character
        {"\xE2\x80\x83"
         "box\xE2\x80\x83",
         "box"},  // U+2003 em space trimmed
        {std::string(99, 'a') + "\xF0\x9F\x98\x80", std::string(99, 'a')},  // a pair would pass 100
        {"a " + std::string(98, 'b') + " \xF0\x9F\x98\x80", "a " + std::string(98, 'b')},
        {"\x01\x02", std::nullopt},
        {"   ", std::nullopt},
        {"LAB\xFFPC", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_name_from(c.raw), c.name) << c.raw;
    }
}

TEST(RegistrationCache, EventsMoveTheStateOfOneDeviceId) {
    RegistrationStateCache cache;
    using S = RegistrationState;
    const struct {
        std::optional<S> cached;  // for "D"; none: another id is cached
        RegistrationEvent event;
        S after;
    } cases[] = {
        {S::unregistered, RegistrationEvent::Registered, S::registered_pending},
        {S::revoked, RegistrationEvent::Registered, S::registered_pending},
        {S::ready, RegistrationEvent::Registered, S::ready},
        {S::degraded, RegistrationEvent::Registered, S::degraded},
        {S::no_identity, RegistrationEvent::EnvelopeOpened, S::no_identity},
        {S::degraded, RegistrationEvent::EnvelopeOpened, S::degraded},
        {S::registered_pending, RegistrationEvent::EnvelopeOpened, S::ready},
        {S::revoked, RegistrationEvent::EnvelopeOpened, S::ready},
        {std::nullopt, RegistrationEvent::EnvelopeOpened, S::ready},
        {std::nullopt, RegistrationEvent::Registered, S::registered_pending},
    };
    for (const auto& c : cases) {
        cache.device_id = c.cached ? "D" : "E";
        cache.state = c.cached.value_or(S::ready);
        EXPECT_EQ(note_registration_state(cache, "D", c.event), c.after);
        EXPECT_EQ(cache.device_id, "D");
        EXPECT_EQ(registration_state_for(cache, "D"), c.after);
        EXPECT_EQ(registration_state_for(cache, "E"), S::unregistered);
    }
    set_registration_unregistered(cache, "F");
    EXPECT_EQ(registration_state_for(cache, "F"), S::unregistered);
}

}  // namespace
}  // namespace velmir::engine
