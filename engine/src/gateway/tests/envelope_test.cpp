// Key envelopes made by the test gateway from the format alone, read, verified and opened by the
// engine: a genuine one opens into the very key the gateway holds, and every break of form,
// signature, device, suite, status or floor is refused with its code.
#include "gateway/envelope.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64url.hpp"
#include "engine/trusted_kms_keys.hpp"
#include "gateway_test_suite.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using Json = nlohmann::json;

constexpr const char* kGroup = "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f";
// The tail is 43 characters, the unpadded base64url length of 32 bytes, and its final A leaves the
// two spare bits zero.
const std::string kDevice = "dvc_" + std::string(42, 'Q') + "A";

// A key pair with its suite, standing in for an enrolled device; view() adds the device id that
// all devices here share, so two of them differ only in keys and suite.
struct Device {
    key_provider::MlKemSuite suite;
    key_provider::LockedBuffer secret;
    Bytes public_key;

    ThisDevice view() const { return {kDevice, public_key, suite, secret}; }
};

// The secret half is written into the locked buffer, which must therefore be allocated first and
// at the suite's size; the public half comes back as the return value.
Device make_device(key_provider::MlKemSuite suite = key_provider::MlKemSuite::MlKem1024) {
    auto secret = key_provider::alloc_locked(key_provider::mlkem_sizes(suite).secret_key);
    auto public_key = key_provider::mlkem_generate_key_pair(suite, secret.value());
    return {suite, std::move(secret).value(), std::move(public_key).value()};
}

// A floor that ignores which group or project it is asked about and answers with the same version.
KeyVersionFloor floor_of(std::uint32_t value) {
    return [value](std::string_view, std::string_view) {
        return velmir::Result<std::uint32_t, ErrorCode>(value);
    };
}

class Envelopes : public test::GatewayTestSuite {
  protected:
    // The base class is set up first because gateway() is used right after. The group is created
    // here with its key, and that key text is what an opened envelope is compared with.
    void SetUp() override {
        GatewayTestSuite::SetUp();
        group_key_ = gateway()
                         .call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "prj_7"}})
                         .at("key")
                         .get<std::string>();
    }

    // The gateway's envelope text for the device, with an optional fault.
    std::string envelope_text(const Device& device, const Json& fault = nullptr,
                              std::optional<std::uint32_t> version = std::nullopt) {
        Json command = {{"op", "envelope"},
                        {"groupId", kGroup},
                        {"deviceId", kDevice},
                        {"publicKey", crypto_base64url_encode(device.public_key)}};
        // Left out when null, and likewise the version below, so that a plain call asks for an
        // untouched envelope of the group's current version.
        if (!fault.is_null()) command["fault"] = fault;
        if (version) command["version"] = *version;
        const Json answer = gateway().call(command);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(answer.at("status"), 200);
        return answer.at("text").get<std::string>();
    }

    // Runs reading and then verification as one step and returns the first error. Both stages can
    // answer envelope_invalid, so a test that must tell them apart calls parse_envelope_response
    // itself. The default floor of 0 lets version 1 and later pass.
    velmir::Result<GroupKey, ErrorCode> open(
        const std::string& text, const Device& device,
        std::span<const std::string_view> statuses = kEncryptStatuses, std::uint32_t floor = 0) {
        auto envelope = parse_envelope_response(text, statuses);
        if (!envelope) return envelope.error();
        return verify_and_open_envelope(envelope.value(), device.view(), trusted_, floor_of(floor));
    }

    std::string group_key_;
    std::vector<TrustedKmsKey> trusted_ = parse_trusted_kms_keys();
};

TEST_F(Envelopes, AGenuineEnvelopeOpensIntoTheGatewaysGroupKey) {
    ASSERT_EQ(trusted_.size(), 2u);
    for (const auto suite :
         {key_provider::MlKemSuite::MlKem1024, key_provider::MlKemSuite::MlKem768}) {
        const Device device = make_device(suite);
        auto opened = open(envelope_text(device), device);
        // Stops here on failure, because the lines below reach into the opened key.
        ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error());
        EXPECT_EQ(crypto_base64url_encode(opened->key.locked_secret_bytes()), group_key_);
        EXPECT_EQ(opened->key.length(), 32u);
        EXPECT_EQ(opened->group_id, kGroup);
        EXPECT_EQ(opened->project_id, "prj_7");
        EXPECT_EQ(opened->gdek_version, 1u);
    }
}

TEST_F(Envelopes, SignedByTheSecondTrustedKeyOpensToo) {
    const Device device = make_device();
    // Names the signer by its kid, which shows that the check is not tied to one entry of the
    // trusted list.
    EXPECT_TRUE(open(envelope_text(device, {{"kid", "velmir-dev-kms-2"}}), device).ok());
}

TEST_F(Envelopes, EveryChangeAfterSigningIsRefused) {
    const Device device = make_device();
    // The gateway alters the member after signing, so the signature no longer fits. Even a changed
    // kem_ct or tag gives envelope_invalid and not auth_failed, which shows that the signature is
    // judged before the key is unwrapped.
    for (const char* member : {"kid", "gdek_version", "project_id", "group_id", "device_id",
                               "kem_ct", "salt", "nonce", "wrapped_gdek", "tag"}) {
        const auto opened = open(envelope_text(device, {{"tamper", member}}), device);
        ASSERT_FALSE(opened.ok()) << member;
        EXPECT_EQ(opened.error(), ErrorCode::envelope_invalid) << member;
    }
}

TEST_F(Envelopes, SignerDeviceAndWrapFaultsGiveTheirCodes) {
    const Device device = make_device();
    // The code tells how far an envelope got: envelope_invalid means that it was refused before
    // unwrapping, while auth_failed means that it passed those checks and the key then did not
    // unwrap.
    const struct {
        Json fault;
        ErrorCode code;
    } cases[] = {
        {{{"kid", "velmir-untrusted-kms"}}, ErrorCode::envelope_invalid},  // well formed, untrusted
        {{{"signFor", "other"}}, ErrorCode::envelope_invalid},  // signed for another device key
        {{{"deviceId", "dvc_" + std::string(42, 'B') + "A"}}, ErrorCode::envelope_invalid},
        {{{"wrapFor", "other"}}, ErrorCode::auth_failed},  // signed right, wrapped for another key
    };
    for (const auto& c : cases) {
        const auto opened = open(envelope_text(device, c.fault), device);
        ASSERT_FALSE(opened.ok()) << c.fault.dump();
        EXPECT_EQ(opened.error(), c.code) << c.fault.dump();
    }
    // With no trusted keys even a genuine envelope is refused. It is read separately first, so the
    // refusal is known to come from verification.
    const std::vector<TrustedKmsKey> none;
    auto envelope = parse_envelope_response(envelope_text(device), kEncryptStatuses);
    ASSERT_TRUE(envelope.ok());
    EXPECT_EQ(verify_and_open_envelope(envelope.value(), device.view(), none, floor_of(0)).error(),
              ErrorCode::envelope_invalid);
}

TEST_F(Envelopes, AnEnvelopeForTheOtherSuiteIsRefused) {
    const Device small = make_device(key_provider::MlKemSuite::MlKem768);
    const Device large = make_device(key_provider::MlKemSuite::MlKem1024);
    // Read as a whole it is well formed; it only does not fit the device it reached.
    EXPECT_EQ(open(envelope_text(small), large).error(), ErrorCode::envelope_invalid);
}

// Two rotations take the group from version 1 to 3. The floor is inclusive: 2 and 3 admit the
// envelope and 4 refuses it.
TEST_F(Envelopes, TheFloorRefusesOlderVersionsAndPassesItsOwnFailure) {
    const Device device = make_device();
    gateway().call({{"op", "rotate"}, {"groupId", kGroup}});
    gateway().call({{"op", "rotate"}, {"groupId", kGroup}});
    const std::string text = envelope_text(device);  // version 3
    EXPECT_TRUE(open(text, device, kEncryptStatuses, 3).ok());
    EXPECT_TRUE(open(text, device, kEncryptStatuses, 2).ok());
    EXPECT_EQ(open(text, device, kEncryptStatuses, 4).error(), ErrorCode::envelope_invalid);
    auto envelope = parse_envelope_response(text, kEncryptStatuses);
    // A floor that cannot be read must not count as 0: its own error comes out unchanged instead
    // of envelope_invalid.
    const KeyVersionFloor failing = [](std::string_view, std::string_view) {
        return velmir::Result<std::uint32_t, ErrorCode>(ErrorCode::identity_unavailable);
    };
    EXPECT_EQ(verify_and_open_envelope(envelope.value(), device.view(), trusted_, failing).error(),
              ErrorCode::identity_unavailable);
}

TEST_F(Envelopes, SupersededOpensOnlyOnTheDecryptionPath) {
    const Device device = make_device();
    gateway().call({{"op", "rotate"}, {"groupId", kGroup}});
    // Asks for version 1 by number after the rotation to 2. The same text is then read twice, so
    // the accepted statuses alone decide the outcome.
    const std::string old = envelope_text(device, nullptr, 1);
    EXPECT_EQ(open(old, device, kEncryptStatuses).error(), ErrorCode::envelope_invalid);
    auto opened = open(old, device, kDecryptStatuses);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->gdek_version, 1u);
}

// Edits the envelope text at the JSON level and reads it on the encryption path.
class EnvelopeReading : public Envelopes {
  protected:
    // Stops after reading, without verifying, so an edit needs no new signature and the code
    // returned is the reader's own.
    ErrorCode read_edited(const std::function<void(Json&)>& edit) {
        const Device device = make_device();
        Json text = Json::parse(envelope_text(device));
        edit(text);
        const auto read = parse_envelope_response(text.dump(), kEncryptStatuses);
        // No case below expects internal, so an edit that is wrongly accepted shows up as a
        // mismatch.
        return read ? ErrorCode::internal : read.error();  // internal: read without complaint
    }
};

TEST_F(EnvelopeReading, EachBreakOfFormHasItsCode) {
    // Several cases sit right beside a limit. Suite 3 is a plausible but unknown number, while 256
    // is malformed; a kid of 65 bytes is one too long; and 4294967296 is 2^32, one above the
    // largest 32-bit version. The default device uses ML-KEM-1024, whose 1568-byte ciphertext
    // takes 2091 characters, so relabelling it as suite 1 breaks the length.
    const struct {
        const char* what;
        std::function<void(Json&)> edit;
        ErrorCode code;
    } cases[] = {
        {"v 2 before anything else is judged",
         [](Json& j) {
             // Three faults at once. A missing status alone gives bad_request, so
             // unsupported_version proves that the version is judged first.
             j["envelope"]["v"] = 2;
             j.erase("status");
             j["envelope"].erase("sig");
         },
         ErrorCode::unsupported_version},
        {"v missing", [](Json& j) { j["envelope"].erase("v"); }, ErrorCode::bad_request},
        {"v negative", [](Json& j) { j["envelope"]["v"] = -1; }, ErrorCode::bad_request},
        {"v fraction", [](Json& j) { j["envelope"]["v"] = 1.5; }, ErrorCode::bad_request},
        {"v text", [](Json& j) { j["envelope"]["v"] = "1"; }, ErrorCode::bad_request},
        {"extra member outside", [](Json& j) { j["x"] = 1; }, ErrorCode::bad_request},
        {"extra member inside", [](Json& j) { j["envelope"]["x"] = 1; }, ErrorCode::bad_request},
        {"status missing", [](Json& j) { j.erase("status"); }, ErrorCode::bad_request},
        {"status lowercase", [](Json& j) { j["status"] = "approved"; },
         ErrorCode::envelope_invalid},
        {"status superseded", [](Json& j) { j["status"] = "SUPERSEDED"; },
         ErrorCode::envelope_invalid},
        {"status not text", [](Json& j) { j["status"] = 1; }, ErrorCode::bad_request},
        {"suite 3", [](Json& j) { j["envelope"]["suite"] = 3; }, ErrorCode::unsupported_suite},
        {"suite 256", [](Json& j) { j["envelope"]["suite"] = 256; }, ErrorCode::bad_request},
        {"suite 1 with a 2091-character kem_ct", [](Json& j) { j["envelope"]["suite"] = 1; },
         ErrorCode::bad_request},
        {"kid of 65 bytes", [](Json& j) { j["envelope"]["kid"] = std::string(65, 'k'); },
         ErrorCode::bad_request},
        {"kid empty", [](Json& j) { j["envelope"]["kid"] = ""; }, ErrorCode::bad_request},
        {"project_id with a space", [](Json& j) { j["envelope"]["project_id"] = "prj 7"; },
         ErrorCode::bad_request},
        {"group_id with a slash", [](Json& j) { j["envelope"]["group_id"] = "a/b"; },
         ErrorCode::bad_request},
        {"device_id in capitals",
         [](Json& j) { j["envelope"]["device_id"] = "DVC_" + std::string(42, 'Q') + "A"; },
         ErrorCode::bad_request},
        {"sig of 85 characters",
         [](Json& j) { j["envelope"]["sig"] = j["envelope"]["sig"].get<std::string>().substr(1); },
         ErrorCode::bad_request},
        {"salt with padding",
         [](Json& j) {
             // One character is dropped and one added, so the length stays right and the padding
             // sign is what gets refused.
             j["envelope"]["salt"] = j["envelope"]["salt"].get<std::string>().substr(1) + "=";
         },
         ErrorCode::bad_request},
        {"tag whose last character leaves bits",
         [](Json& j) {
             std::string tag = j["envelope"]["tag"].get<std::string>();
             // B stands for the value 1, so its lowest bit is set. That bit lies beyond the last
             // whole byte, and a lenient decoder would drop it and accept a second spelling of the
             // same tag.
             tag.back() = 'B';
             j["envelope"]["tag"] = tag;
         },
         ErrorCode::bad_request},
        {"gdek_version above 32 bits",
         [](Json& j) { j["envelope"]["gdek_version"] = 4294967296ULL; }, ErrorCode::bad_request},
        {"nonce not text", [](Json& j) { j["envelope"]["nonce"] = 12; }, ErrorCode::bad_request},
        {"not an object", [](Json& j) { j = Json::array({1}); }, ErrorCode::bad_request},
    };
    // A new envelope is made for each case, so edits do not pile up.
    for (const auto& c : cases) {
        EXPECT_EQ(read_edited(c.edit), c.code) << c.what;
    }
}

TEST_F(EnvelopeReading, AWellFormedUnknownKidIsNoReadingFault) {
    const Device device = make_device();
    Json text = Json::parse(envelope_text(device));
    // 64 bytes is the longest kid the reader takes. It passes reading and fails later as
    // untrusted, with envelope_invalid where a 65-byte kid gives bad_request.
    text["envelope"]["kid"] = std::string(64, 'k');
    EXPECT_EQ(open(text.dump(), device).error(), ErrorCode::envelope_invalid);
}

TEST_F(EnvelopeReading, TheSizeLimitIsJudgedBeforeAnyReading) {
    const Device device = make_device();
    std::string text = envelope_text(device);
    // Pads to exactly the limit, which is still accepted; the one further space below makes it
    // too_large although the JSON stays valid.
    text.resize(kMaxEnvelopeTextSize, ' ');  // white space after the object is allowed
    EXPECT_TRUE(parse_envelope_response(text, kEncryptStatuses).ok());
    text.push_back(' ');
    EXPECT_EQ(parse_envelope_response(text, kEncryptStatuses).error(), ErrorCode::too_large);
    EXPECT_EQ(parse_envelope_response(envelope_text(device) + " x", kEncryptStatuses).error(),
              ErrorCode::bad_request);
}

}  // namespace
}  // namespace velmir::engine
