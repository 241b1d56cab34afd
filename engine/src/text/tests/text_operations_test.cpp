// Text encryption and decryption end to end: the engine against the test gateway, whose own
// decoder (written from the formats alone) opens the engine's tokens with the group key it
// issued, and makes tokens the engine must open.
#include <gtest/gtest.h>

#include "engine_harness.hpp"
#include "key-provider/data_folder.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using test::b64url;
using test::EngineHarness;
using test::kGroup;
using test::kUser;
using Json = nlohmann::json;

class TextOperations : public test::GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "prj_7"}});
    }

    Json open_with_gateway(const std::string& token) {
        return gateway().call({{"op", "open_token"}, {"token", token}});
    }
};

TEST_F(TextOperations, RegisterEncryptDecryptAndTheGatewayOpensTheToken) {
    EngineHarness engine(gateway());
    auto created = engine.create_identity();
    ASSERT_TRUE(created.ok());
    const std::string device(std::get<ipc_proto::IdentityResult>(created.value()).device_id);
    EXPECT_EQ(registration_state_for(engine.state().registration_state, device),
              RegistrationState::unregistered);

    auto registered = engine.register_device("Office PC");
    ASSERT_TRUE(registered.ok()) << static_cast<int>(registered.error().code);
    const auto& result = std::get<ipc_proto::RegistrationResult>(registered.value());
    EXPECT_EQ(result.device_id, device);
    EXPECT_EQ(result.device_name, "Office PC");
    EXPECT_EQ(result.state, RegistrationState::registered_pending);
    const Json known = gateway().call({{"op", "device"}, {"deviceId", device}}).at("device");
    EXPECT_EQ(known.at("publicKey").get<std::string>().size(), 2091u) << "the ML-KEM-1024 key";

    // Not approved yet: the gateway refuses the envelope.
    EXPECT_EQ(test::code_of(engine.encrypt(b64url("hello"))), ErrorCode::denied);
    gateway().call({{"op", "approve"}, {"groupId", kGroup}, {"deviceId", device}});

    const std::string token = engine.token_of("hello, group");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.substr(0, 6), "VEL:1:");
    EXPECT_EQ(registration_state_for(engine.state().registration_state, device),
              RegistrationState::ready);
    const Json opened = open_with_gateway(token);
    EXPECT_EQ(
        test::unb64url(opened.at("plaintext").get<std::string>()),
        Bytes(std::string_view("hello, group").begin(), std::string_view("hello, group").end()));
    EXPECT_EQ(opened.at("groupId"), kGroup);
    EXPECT_EQ(opened.at("userId"), kUser);

    auto decrypted = engine.decrypt(token);
    ASSERT_TRUE(decrypted.ok()) << static_cast<int>(decrypted.error().code);
    // Audit is off: the bodies carry the operation's own members only, and nothing is reported.
    const auto asked = test::wait_for_requests(gateway(), "/crypto/", 3);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].body, std::string(R"({"groupId":")") + kGroup + R"("})");
    EXPECT_EQ(asked[2].body, std::string(R"({"groupId":")") + kGroup + R"(","gdekVersion":1})");
    const auto& plain = std::get<ipc_proto::DecryptionResult>(decrypted.value());
    EXPECT_EQ(std::string(plain.plaintext.begin(), plain.plaintext.end()), "hello, group");
    EXPECT_EQ(plain.group_id, kGroup);
    EXPECT_EQ(plain.user_id, kUser);
    EXPECT_EQ(plain.gdek_version, 1u);

    // The first operation with a bearer enrolled the client certificate; every envelope request
    // presented it.
    int enrolments = 0;
    for (const auto& r : gateway().requests()) {
        if (r.path.ends_with("/certificate")) {
            ++enrolments;
        }
        if (r.path.starts_with("/crypto/")) {
            EXPECT_EQ(r.client_device, device) << r.path;
        }
    }
    EXPECT_EQ(enrolments, 1);
}

TEST_F(TextOperations, TheEngineOpensTokensTheGatewaysDecoderMade) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    for (const std::string& text : {std::string(), std::string("x"), std::string(70'000, 'q')}) {
        const std::string token = gateway()
                                      .call({{"op", "make_token"},
                                             {"groupId", kGroup},
                                             {"userId", kUser},
                                             {"version", 1},
                                             {"plaintext", b64url(text)}})
                                      .at("token");
        auto decrypted = engine.decrypt(token);
        ASSERT_TRUE(decrypted.ok()) << text.size();
        const auto& plain = std::get<ipc_proto::DecryptionResult>(decrypted.value());
        EXPECT_EQ(std::string(plain.plaintext.begin(), plain.plaintext.end()), text);
    }
}

TEST_F(TextOperations, ARotationRaisesTheFloorAndOldTokensStillOpen) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    const std::string old_token = engine.token_of("first");
    gateway().call({{"op", "rotate"}, {"groupId", kGroup}});
    const std::string new_token = engine.token_of("second");
    EXPECT_EQ(new_token.substr(0, 6), "VEL:2:");

    // The gateway now serves version 1 for encryption: below the floor this device recorded.
    gateway().call(
        {{"op", "key_status"}, {"groupId", kGroup}, {"version", 1}, {"status", "APPROVED"}});
    gateway().call({{"op", "faults"}, {"faults", Json::array({{{"version", 1}}})}});
    EXPECT_EQ(test::code_of(engine.encrypt(b64url("third"))), ErrorCode::envelope_invalid);

    // Decryption never looks at the floor: the old token opens with its superseded key.
    gateway().call(
        {{"op", "key_status"}, {"groupId", kGroup}, {"version", 1}, {"status", "SUPERSEDED"}});
    auto decrypted = engine.decrypt(old_token);
    ASSERT_TRUE(decrypted.ok());
    EXPECT_EQ(std::get<ipc_proto::DecryptionResult>(decrypted.value()).gdek_version, 1u);
    // A version the gateway refuses to hand out is denied.
    gateway().call(
        {{"op", "key_status"}, {"groupId", kGroup}, {"version", 1}, {"status", "REFUSED"}});
    EXPECT_EQ(test::code_of(engine.decrypt(old_token)), ErrorCode::denied);
}

TEST_F(TextOperations, EnvelopeFaultsOfTheGatewayGiveTheirCodes) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("warm up").empty());
    const struct {
        const char* what;
        Json fault;
        ErrorCode code;
    } cases[] = {
        {"signed for another device key", {{"signFor", "other"}}, ErrorCode::envelope_invalid},
        {"wrapped for another device key", {{"wrapFor", "other"}}, ErrorCode::auth_failed},
        {"another group", {{"groupId", test::kOtherGroup}}, ErrorCode::envelope_invalid},
        {"an untrusted signer", {{"kid", "velmir-untrusted-kms"}}, ErrorCode::envelope_invalid},
        {"a superseded key for encryption",
         {{"status", "SUPERSEDED"}},
         ErrorCode::envelope_invalid},
        {"key version 0, signed", {{"signedVersion", 0}}, ErrorCode::envelope_invalid},
        {"the project changed after signing",
         {{"tamper", "project_id"}},
         ErrorCode::envelope_invalid},
        {"format version 2", {{"set", {{"v", 2}}}}, ErrorCode::unsupported_version},
    };
    for (const auto& c : cases) {
        gateway().call({{"op", "faults"}, {"faults", Json::array({c.fault})}});
        EXPECT_EQ(test::code_of(engine.encrypt(b64url("text"))), c.code) << c.what;
    }
    EXPECT_FALSE(engine.token_of("still fine").empty());
}

TEST_F(TextOperations, ARevokedDeviceIsDeniedWithOrWithoutACertificate) {
    EngineHarness enrolled(gateway());
    enrolled.set_up_device(gateway());
    const std::string token = enrolled.token_of("before the revocation");
    ASSERT_FALSE(token.empty());
    gateway().call({{"op", "revoke"}, {"deviceId", enrolled.device_id()}});
    EXPECT_EQ(test::code_of(enrolled.encrypt(b64url("after"))), ErrorCode::denied);
    EXPECT_EQ(test::code_of(enrolled.decrypt(token)), ErrorCode::denied);

    // Never enrolled: the enrolment itself is refused and no envelope is asked for.
    EngineHarness fresh(gateway());
    fresh.set_up_device(gateway());
    gateway().call({{"op", "revoke"}, {"deviceId", fresh.device_id()}});
    const std::size_t before = gateway().requests().size();
    EXPECT_EQ(test::code_of(fresh.encrypt(b64url("never"))), ErrorCode::denied);
    const auto all = gateway().requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_FALSE(all[i].path.starts_with("/crypto/")) << all[i].path;
    }
}

// With no floor stored yet, a key version 0 would fail at the floor's own record: it must still
// be blamed on the envelope, never on the device's identity (which tells the user to reset).
TEST_F(TextOperations, AKeyVersionZeroIsTheEnvelopesFaultBeforeAnyFloorIsStored) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    gateway().call({{"op", "faults"}, {"faults", Json::array({{{"signedVersion", 0}}})}});
    EXPECT_EQ(test::code_of(engine.encrypt(b64url("text"))), ErrorCode::envelope_invalid);
    EXPECT_FALSE(engine.token_of("the device is healthy").empty());
}

TEST_F(TextOperations, AChangedTokenDoesNotOpen) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    const std::string token = engine.token_of("do not touch");
    auto fields = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t colon; (colon = token.find(':', start)) != std::string::npos;
             start = colon + 1) {
            out.push_back(token.substr(start, colon - start));
        }
        out.push_back(token.substr(start));
        return out;
    }();
    const auto joined = [](std::vector<std::string> f) {
        std::string out = f[0];
        for (std::size_t i = 1; i < f.size(); ++i) out += ":" + f[i];
        return out;
    };
    for (const std::size_t field : {3u, 4u, 5u, 6u}) {  // user, body, nonce, tag
        auto changed = fields;
        changed[field][0] = changed[field][0] == 'A' ? 'B' : 'A';
        EXPECT_EQ(test::code_of(engine.decrypt(joined(changed))), ErrorCode::auth_failed) << field;
    }
    auto other_version = fields;
    other_version[1] = "7";  // a version the gateway does not have
    EXPECT_EQ(test::code_of(engine.decrypt(joined(other_version))), ErrorCode::denied);
    auto version_zero = fields;
    version_zero[1] = "0";
    const std::size_t before = gateway().requests().size();
    EXPECT_EQ(test::code_of(engine.decrypt(joined(version_zero))), ErrorCode::bad_request);
    EXPECT_EQ(gateway().requests().size(), before) << "version 0 is never asked for";
}

TEST_F(TextOperations, CallerLimitsComeBeforeAnyDecodingOrGatewayWork) {
    EngineHarness engine(gateway());  // no identity: passing a limit ends at the identity
    const struct {
        std::size_t characters;
        CallerKey caller;
        ErrorCode code;
    } encrypt_cases[] = {
        {1'398'102, test::kAgent, ErrorCode::identity_unavailable},
        {1'398'103, test::kAgent, ErrorCode::too_large},
        {1'024'000, test::kHost, ErrorCode::identity_unavailable},
        {1'024'002, test::kHost, ErrorCode::too_large},
    };
    for (const auto& c : encrypt_cases) {
        const std::string plaintext(c.characters, 'A');
        EXPECT_EQ(test::code_of(engine.encrypt(plaintext, kGroup, c.caller)), c.code)
            << c.characters;
    }
    EXPECT_EQ(test::code_of(engine.encrypt("QR")), ErrorCode::bad_request);
    EXPECT_EQ(test::code_of(engine.encrypt("QQ")), ErrorCode::identity_unavailable);

    // The body field is measured before the token is parsed, however broken the rest is.
    const std::string long_body = "x:y:z:w:" + std::string(1'024'002, 'A');
    EXPECT_EQ(test::code_of(engine.decrypt(long_body, test::kHost)), ErrorCode::too_large);
    EXPECT_EQ(test::code_of(engine.decrypt(long_body, test::kAgent)), ErrorCode::bad_token);
    EXPECT_EQ(test::code_of(engine.decrypt(std::string(2'000'000, 'A'), test::kHost)),
              ErrorCode::too_large);
    EXPECT_TRUE(gateway().requests().empty());
}

TEST_F(TextOperations, BadIdsAreRefusedBeforeAnythingIsSent) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    // The device's first operation enrols its client certificate before it looks at any argument:
    // after that, whatever reaches the gateway is the operation's own.
    ASSERT_FALSE(engine.token_of("first").empty());
    const std::size_t before = gateway().requests().size();
    for (const char* group :
         {"0D9C7F8E-1B2A-4C3D-8E4F-5A6B7C8D9E0F", "{0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f}",
          "0d9c7f8e1b2a4c3d8e4f5a6b7c8d9e0f"}) {
        EXPECT_EQ(test::code_of(engine.encrypt(b64url("x"), group)), ErrorCode::bad_request)
            << group;
    }
    EXPECT_EQ(test::code_of(engine.encrypt(b64url("x"), kGroup, test::kAgent, "user")),
              ErrorCode::bad_request);
    // Not a key request, a certificate's enrolment or anything else: the gateway hears nothing.
    const auto all = gateway().requests();
    std::vector<std::string> sent;
    for (std::size_t i = before; i < all.size(); ++i) sent.push_back(all[i].path);
    EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
}

}  // namespace
}  // namespace velmir::engine
