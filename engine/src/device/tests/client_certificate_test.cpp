// The client certificate: the request the engine writes, the sealed record, and every road of
// enrolment, renewal and re-enrolment against the test gateway's CA, with the engine's Unix clock
// set by the test.
#include "device/client_certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <variant>

#include "base/p256.hpp"
#include "device/certificate_enrolment.hpp"
#include "device/certificate_request.hpp"
#include "device/client_certificate_record.hpp"
#include "device/device_status.hpp"
#include "engine_harness.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using test::b64url;
using test::EngineHarness;
using test::kGroup;
using Json = nlohmann::json;
// 60 × 86,400 seconds, the age counted from not_before at which these tests expect a renewal.
constexpr std::uint64_t kSixtyDays = 5'184'000;

// The rows sit on both sides of each step in DER's length form. Up to 127 one byte holds the
// length itself; from 128 the first byte is 0x80 plus the number of length bytes that follow, so
// 256 becomes 82 01 00.
TEST(CertificateRequest, DerLengthsTakeAsFewBytesAsTheyNeed) {
    const struct {
        std::size_t size;
        Bytes length;
    } rows[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65'535, {0x82, 0xFF, 0xFF}},
        {65'536, {0x83, 0x01, 0x00, 0x00}},
        {16'777'216, {0x84, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const auto& row : rows) {
        const Bytes encoded = der_encode_tlv(0x04, Bytes(row.size, 0xAB));
        // One tag byte, the length bytes and the content: a size of 128 gives 1 + 2 + 128 = 131.
        ASSERT_EQ(encoded.size(), 1 + row.length.size() + row.size) << row.size;
        EXPECT_EQ(encoded[0], 0x04);
        EXPECT_EQ(Bytes(encoded.begin() + 1,
                        encoded.begin() + 1 + static_cast<std::ptrdiff_t>(row.length.size())),
                  row.length)
            << row.size;
    }
}

TEST(CertificateRequest, PemLinesHoldSixtyFourCharacters) {
    const std::string pem = pem_encode("CERTIFICATE REQUEST", Bytes(375, 0xAB));  // 500 chars
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    // A line is counted when its newline is found, so text after the last newline would go
    // uncounted.
    for (std::size_t nl; (nl = pem.find('\n', start)) != std::string::npos; start = nl + 1) {
        lengths.push_back(nl - start);
    }
    // 375 bytes are a multiple of three and need no padding. The 500 characters make seven lines
    // of 64 and one of 52, and the BEGIN and END lines bring the count to ten.
    ASSERT_EQ(lengths.size(), 10u);
    EXPECT_EQ(pem.substr(0, 36), "-----BEGIN CERTIFICATE REQUEST-----\n");
    for (std::size_t i = 1; i <= 7; ++i) EXPECT_EQ(lengths[i], 64u);
    EXPECT_EQ(lengths[8], 52u);
    EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE REQUEST-----\n"));
}

TEST(CertificateRequest, TheRequestIsSelfSignedForTheDeviceIdAlone) {
    // 4 + 42 + 1 = 47 characters, well inside the 64 that X.509 allows for a common name.
    const std::string device = "dvc_" + std::string(42, 'Q') + "A";
    auto key = p256_generate_pkcs8();
    ASSERT_TRUE(key.ok());
    auto pem = build_certificate_request(device, key.value());
    ASSERT_TRUE(pem.ok());
    BIO* bio = BIO_new_mem_buf(pem.value().data(), static_cast<int>(pem.value().size()));
    X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    // The parsed request does not depend on the buffer object, which can be freed before the
    // result is checked.
    BIO_free(bio);
    ASSERT_NE(request, nullptr);
    // Borrowed from the request: it must not be freed separately and is valid until X509_REQ_free.
    EVP_PKEY* public_key = X509_REQ_get0_pubkey(request);
    // Verifying with the key inside the request shows that whoever made it holds the matching
    // private key.
    EXPECT_EQ(X509_REQ_verify(request, public_key), 1);
    char name[128] = {};
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(request), NID_commonName, name,
                              sizeof name);
    EXPECT_EQ(std::string(name), device);
    // One subject entry and no attributes: the request asks for nothing beyond the device id.
    EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(request)), 1);
    EXPECT_EQ(X509_REQ_get_attr_count(request), 0);
    X509_REQ_free(request);
    // One character over the 64 of a common name is refused as bad input, before the key can
    // matter; the ten bytes on the next line are no PKCS#8 key and give the other error.
    EXPECT_EQ(build_certificate_request(std::string(65, 'd'), key.value()).error(),
              CryptoError::InvalidInput);
    EXPECT_EQ(build_certificate_request(device, Bytes(10, 1)).error(), CryptoError::KeyRejected);
}

TEST(CertificateRecord, WritesAndReadsEveryPartAndRefusesEachBreak) {
    // The numbers 5 and 9 are not_before and not_after; the backwards case below depends on that
    // order.
    ClientCertificateRecord record{"dvc_x", CurrentCertificate{SecureBytes{1, 2}, "cert", 5, 9},
                                   PendingCertificate{SecureBytes{3}, "request"}};
    auto bytes = encode_client_certificate_record(record);
    ASSERT_TRUE(bytes.ok());
    auto back = parse_client_certificate_record(bytes.value(), "dvc_x");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().current->certificate, "cert");
    EXPECT_EQ(back.value().current->not_after, 9u);
    EXPECT_EQ(back.value().pending->request, "request");
    EXPECT_EQ(back.value().pending->private_key, (SecureBytes{3}));

    const SecureBytes good = bytes.value();
    // Changes one byte in a fresh copy, so each break is tested alone and good stays intact for
    // the next.
    const auto broken = [&](std::size_t at, std::uint8_t value) {
        SecureBytes copy = good;
        copy.at(at) = value;
        return parse_client_certificate_record(copy, "dvc_x");
    };
    // version 0 | id length 4 .. "dvc_x" | has current at 10
    const key_provider::KeyProviderError cannot_open = key_provider::fail::kCannotOpen;
    // The five characters of the id fill bytes 5 to 9, which puts the flag at 10. An id of another
    // length would move it and make the next check hit a different field.
    EXPECT_EQ(broken(0, 2).error(), cannot_open);
    EXPECT_EQ(broken(10, 2).error(), cannot_open);  // a flag that is no flag
    EXPECT_EQ(parse_client_certificate_record(good, "dvc_y").error(), cannot_open);  // foreign
    // One byte too many is refused just like one too few below, so the reader must use up the
    // record exactly.
    SecureBytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(parse_client_certificate_record(longer, "dvc_x").error(), cannot_open);
    SecureBytes shorter(good.begin(), good.end() - 1);
    EXPECT_EQ(parse_client_certificate_record(shorter, "dvc_x").error(), cannot_open);

    ClientCertificateRecord backwards = record;
    // Start and end are now both 9, so even a period of no length is refused. The encoder still
    // writes this record, and the one without a key below; it is the parser that turns them down.
    backwards.current->not_before = 9;
    EXPECT_EQ(parse_client_certificate_record(encode_client_certificate_record(backwards).value(),
                                              "dvc_x")
                  .error(),
              cannot_open);
    ClientCertificateRecord no_key = record;
    no_key.current->private_key.clear();
    EXPECT_EQ(
        parse_client_certificate_record(encode_client_certificate_record(no_key).value(), "dvc_x")
            .error(),
        cannot_open);
    ClientCertificateRecord huge = record;
    // 16,385 is 16 × 1,024 + 1. This break is caught while encoding, and with kMalformed instead
    // of the parser's error.
    huge.pending->request = std::string(16'385, 'r');
    EXPECT_EQ(encode_client_certificate_record(huge).error(), key_provider::fail::kMalformed);
}

class ClientCertificates : public test::GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        // With 365 days of validity a certificate that reaches the sixty-day mark is due but far
        // from expired, which keeps renewal and expiry apart in the tests.
        gateway().call({{"op", "settings"}, {"certificateDays", 365}});
        gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "p"}});
    }

    // An unreadable file and an absent one both give nullopt, so a test that must tell them apart
    // cannot use this.
    static std::optional<ClientCertificateRecord> stored(EngineHarness& engine) {
        auto store = load_client_certificate(engine.state(), engine.device_id());
        auto record = read_client_certificate_file(store.value());
        return record.ok() ? std::move(record).value() : std::nullopt;
    }

    // The paths of the certificate requests made since `from`.
    std::vector<std::string> certificate_paths(std::size_t from = 0) {
        std::vector<std::string> paths;
        // The list holds the requests of the whole run, so from is an index into it. Tests note
        // its size as a mark before a step and pass that mark to see the step's requests alone.
        const auto all = gateway().requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            // Matches the enrolment path and also the renewal path, which adds "/renew" to it.
            if (all[i].path.find("/certificate") != std::string::npos) paths.push_back(all[i].path);
        }
        return paths;
    }

    std::string enrol_path(const EngineHarness& engine) {
        return "/devices/" + engine.device_id() + "/certificate";
    }
};

TEST_F(ClientCertificates, EnrolsOnceThenRenewsAfterSixtyDays) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("one").empty());
    ASSERT_FALSE(engine.token_of("two").empty());
    // Two calls lead to a single enrolment: the second finds the stored certificate.
    EXPECT_EQ(certificate_paths(), std::vector<std::string>{enrol_path(engine)});
    const auto first = stored(engine);
    ASSERT_TRUE(first && first->current && !first->pending);

    // One second before the mark nothing is sent, and exactly on it the renewal goes out, so the
    // limit itself counts as due.
    engine.set_unix_time(first->current->not_before + kSixtyDays - 1);
    std::size_t mark = gateway().requests().size();
    ASSERT_FALSE(engine.token_of("not yet").empty());
    EXPECT_TRUE(certificate_paths(mark).empty());

    engine.set_unix_time(first->current->not_before + kSixtyDays);
    mark = gateway().requests().size();
    ASSERT_FALSE(engine.token_of("now").empty());
    EXPECT_EQ(certificate_paths(mark), std::vector<std::string>{enrol_path(engine) + "/renew"});
    // The renewal is the first request after the mark, sent ahead of the encryption that set it
    // off.
    const auto renewal = gateway().requests().at(mark);
    // A renewal carries no bearer; the gateway knows the device from the certificate presented on
    // the connection.
    EXPECT_EQ(renewal.head.find("Authorization"), std::string::npos);
    EXPECT_EQ(renewal.client_device, engine.device_id());
    EXPECT_NE(stored(engine)->current->certificate, first->current->certificate);
}

TEST_F(ClientCertificates, ARenewalRefusedForTheCertificateEnrolsAndAFailedOneKeepsIt) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("enrol").empty());
    const auto first = stored(engine);
    engine.set_unix_time(first->current->not_before + kSixtyDays + 10);
    // Both answers mean the gateway no longer accepts the certificate for renewal, so the same
    // call goes on to a full enrolment and still succeeds.
    for (const int status : {404, 495}) {
        const std::size_t mark = gateway().requests().size();
        gateway().script_one({{"status", status}});
        ASSERT_FALSE(engine.token_of("enrols in the same call").empty()) << status;
        EXPECT_EQ(certificate_paths(mark),
                  (std::vector<std::string>{enrol_path(engine) + "/renew", enrol_path(engine)}))
            << status;
        // The enrolment stored a new certificate with its own start. The clock has to pass that
        // one's sixty days too, or the next round, and the 500 case after the loop, would see no
        // renewal.
        engine.set_unix_time(stored(engine)->current->not_before + kSixtyDays + 10);
    }
    const std::string kept = stored(engine)->current->certificate;
    // A server error is no verdict on the certificate. It is still valid, so the call goes through
    // with it, and the unfinished renewal stays stored beside it.
    gateway().script_one({{"status", 500}});
    ASSERT_FALSE(engine.token_of("keeps the current one").empty());
    EXPECT_EQ(stored(engine)->current->certificate, kept);
    EXPECT_TRUE(stored(engine)->pending) << "the renewal's key and request wait for the next try";
}

TEST_F(ClientCertificates, AnExpiredOrDamagedCertificateIsEnrolledAgain) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("enrol").empty());
    // Exactly at not_after the certificate already counts as expired, so the path is enrolment and
    // not "/renew", though sixty days have passed as well.
    engine.set_unix_time(stored(engine)->current->not_after);
    std::size_t mark = gateway().requests().size();
    ASSERT_FALSE(engine.token_of("expired").empty());
    EXPECT_EQ(certificate_paths(mark), std::vector<std::string>{enrol_path(engine)});

    // The temporary stream closes at the end of this statement, so the damaged contents are on
    // disk before the engine reads them.
    std::ofstream(engine.data_file(key_provider::kClientCertFileName),
                  std::ios::binary | std::ios::trunc)
        << "garbage";
    mark = gateway().requests().size();
    ASSERT_FALSE(engine.token_of("damaged").empty());
    EXPECT_EQ(certificate_paths(mark), std::vector<std::string>{enrol_path(engine)});
    EXPECT_TRUE(stored(engine)->current);
}

TEST_F(ClientCertificates, ConflictsMakeANewKeyOnceAndUnknownDevicesRegisterOnce) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    const std::size_t mark = gateway().requests().size();
    // The scripted 409 answers the first enrolment. The second is left to the gateway, so the call
    // succeeds with exactly two certificate requests.
    gateway().script(Json::array({{{"status", 409}}}));
    ASSERT_FALSE(engine.token_of("second key").empty());
    const auto all = gateway().requests();
    ASSERT_EQ(certificate_paths(mark).size(), 2u);
    EXPECT_NE(all[mark].body, all[mark + 1].body) << "a new key and request after 409";

    // A fresh engine has no certificate and must enrol, so both scripted conflicts hit enrolment.
    // The second new key is not followed by a third, and the conflict becomes the reply.
    EngineHarness twice(gateway());
    twice.set_up_device(gateway());
    gateway().script(Json::array({{{"status", 409}}, {{"status", 409}}}));
    EXPECT_EQ(test::code_of(twice.encrypt(b64url("x"))), ErrorCode::device_owned_by_other_account);

    EngineHarness unknown(gateway());
    // Creates the identity without registering it, unlike set_up_device in the cases above, so the
    // gateway does not know this device yet.
    ASSERT_TRUE(unknown.create_identity().ok());
    gateway().call({{"op", "settings"}, {"enrolRequiresRegistration", true}});
    const std::size_t before = gateway().requests().size();
    // Not registered: enrolment answers 404, the engine registers, then sends the same request.
    auto outcome = unknown.encrypt(b64url("x"));
    const auto sent = gateway().requests();
    std::vector<std::string> paths;
    for (std::size_t i = before; i < sent.size(); ++i) paths.push_back(sent[i].path);
    // At least three, because further requests may follow the second enrolment and are of no
    // interest here.
    ASSERT_GE(paths.size(), 3u);
    EXPECT_TRUE(paths[0].ends_with("/certificate"));
    EXPECT_EQ(paths[1], "/devices");
    EXPECT_TRUE(paths[2].ends_with("/certificate"));
    // The registration stands between them at before + 1, hence the step of two. Equal bodies show
    // that a 404 keeps the key, whereas a 409 replaces it.
    EXPECT_EQ(sent[before].body, sent[before + 2].body) << "the same request is sent again";
    EXPECT_EQ(test::code_of(outcome), ErrorCode::denied) << "registered but not approved";

    EngineHarness refused(gateway());
    ASSERT_TRUE(refused.create_identity().ok());
    // The middle entry lets the gateway handle the registration itself. The second 404 then comes
    // after a registration that worked, and the engine gives up with denied instead of registering
    // again.
    gateway().script(Json::array({{{"status", 404}}, {{"route", true}}, {{"status", 404}}}));
    EXPECT_EQ(test::code_of(refused.encrypt(b64url("x"))), ErrorCode::denied);
}

TEST_F(ClientCertificates, AStoredPendingRequestIsSentAgainUnchanged) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    const std::size_t mark = gateway().requests().size();
    // There is no current certificate to fall back on, so a failed enrolment fails the whole call,
    // unlike the failed renewal above.
    gateway().script_one({{"status", 503}});
    EXPECT_EQ(test::code_of(engine.encrypt(b64url("x"))), ErrorCode::server_unavailable);
    // The key and request outlive the failed call on disk, which is what lets the next call repeat
    // them.
    ASSERT_TRUE(stored(engine)->pending);
    ASSERT_FALSE(engine.token_of("again").empty());
    const auto all = gateway().requests();
    // Equal bodies prove the stored request was sent; a new key would have changed the body.
    EXPECT_EQ(all[mark].body, all[mark + 1].body);
    EXPECT_FALSE(stored(engine)->pending);
}

TEST_F(ClientCertificates, ARefusedCertificateIsEnrolledAgainOnce) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("enrol").empty());
    const std::string before = stored(engine)->current->certificate;
    // The stored certificate still looks good to the engine, which learns of the refusal from the
    // gateway's answer to the encryption.
    gateway().call({{"op", "refuse_certificates"}, {"deviceId", engine.device_id()}});
    const std::size_t mark = gateway().requests().size();
    ASSERT_FALSE(engine.token_of("re-enrols").empty());
    const auto all = gateway().requests();
    std::vector<std::string> paths;
    for (std::size_t i = mark; i < all.size(); ++i) paths.push_back(all[i].path);
    // The refused request, one enrolment, then the same operation once more.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/crypto/encrypt", enrol_path(engine), "/crypto/encrypt"}));
    EXPECT_NE(stored(engine)->current->certificate, before);
    // A refusal cured within the call must not leave the device in a worse registration state.
    EXPECT_EQ(registration_state_for(engine.state().registration_state, engine.device_id()),
              RegistrationState::ready);

    // Refused again after the re-enrolment: denied, and no third try.
    gateway().call({{"op", "refuse_certificates"}, {"deviceId", engine.device_id()}});
    // The first two entries leave the encryption and the enrolment to the gateway, and the third
    // refuses the repeated encryption. A further try would raise the count below to four.
    gateway().script(Json::array({{{"route", true}}, {{"route", true}}, {{"status", 495}}}));
    const std::size_t second = gateway().requests().size();
    EXPECT_EQ(test::code_of(engine.encrypt(b64url("x"))), ErrorCode::denied);
    EXPECT_EQ(gateway().requests().size() - second, 3u);
}

TEST_F(ClientCertificates, ReenrolmentLeavesACertificateAnotherOperationReplaced) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("enrol").empty());
    auto identity = load_identity(engine.state());
    auto store = load_client_certificate(engine.state(), engine.device_id());
    const CertificateContext context{engine.state(), store.value(), identity->info};
    const std::uint64_t now = engine.state().unix_time_now().value();
    const std::size_t mark = gateway().requests().size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{15};
    // The argument names the certificate the caller had presented. "an older one" is not what is
    // stored, so another operation has already replaced it and there is nothing left to do.
    EXPECT_TRUE(
        reenrol_client_certificate(context, test::kBearer, now, "an older one", deadline).ok());
    // Likewise for a caller that presented none while one is stored by now: success without a
    // request.
    EXPECT_TRUE(
        reenrol_client_certificate(context, test::kBearer, now, std::nullopt, deadline).ok());
    EXPECT_EQ(gateway().requests().size(), mark);
    const std::string current = stored(engine)->current->certificate;
    // Now the certificate that failed is the stored one, so this call does enrol. The unchanged
    // mark shows it is the single certificate request of the three calls.
    EXPECT_TRUE(reenrol_client_certificate(context, test::kBearer, now, current, deadline).ok());
    EXPECT_EQ(certificate_paths(mark), std::vector<std::string>{enrol_path(engine)});
}

TEST_F(ClientCertificates, TheRenewalThreadRenewsWaitsAsAskedAndNeverEnrols) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_FALSE(engine.token_of("enrol").empty());
    const auto first = stored(engine);
    const std::uint64_t due = first->current->not_before + kSixtyDays;

    std::size_t mark = gateway().requests().size();
    // The cycle takes the time as an argument, so this test moves along the certificate's life
    // without setting the engine's clock.
    run_certificate_renewal_cycle(engine.state(), due - 1);
    EXPECT_TRUE(certificate_paths(mark).empty());

    // Asks for a pause of 100,000 seconds, which opens at due + 100,000: the cycle at 99,999 must
    // stay silent and the one at 100,000 must renew.
    gateway().script_one(
        {{"status", 429}, {"headers", Json::array({Json::array({"Retry-After", "100000"})})}});
    run_certificate_renewal_cycle(engine.state(), due);
    // The event number of a failed renewal is 6200 plus the reply code.
    EXPECT_TRUE(engine.log().has(6200 + static_cast<std::uint32_t>(ErrorCode::rate_limited)));
    mark = gateway().requests().size();
    run_certificate_renewal_cycle(engine.state(), due + 99'999);
    EXPECT_TRUE(certificate_paths(mark).empty()) << "the gate holds";
    EXPECT_FALSE(engine.log().has(6042)) << "a debug event is never written";

    run_certificate_renewal_cycle(engine.state(), due + 100'000);
    // The mark was taken before the silent cycle, so one path here covers both cycles.
    EXPECT_EQ(certificate_paths(mark), std::vector<std::string>{enrol_path(engine) + "/renew"});
    EXPECT_TRUE(engine.log().has(6040));
    // A successful renewal clears the gate; a leftover time would hold back later cycles.
    EXPECT_FALSE(engine.state().certificate_renewal_gate.not_before);

    mark = gateway().requests().size();
    // At not_after a renewal is too late, and the cycle is given no bearer to enrol with. It logs
    // the expiry and sends nothing, leaving enrolment to the next operation.
    run_certificate_renewal_cycle(engine.state(), stored(engine)->current->not_after);
    EXPECT_TRUE(engine.log().has(6043));
    EXPECT_TRUE(certificate_paths(mark).empty());
}

// A status seals nothing: it opens the identity and the certificate through one custody, made
// once for the whole answer, and reports the certificate's end from it.
TEST_F(ClientCertificates, AStatusOpensTheIdentityAndTheCertificateThroughOneCustody) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    // Enrols first, so that the status has a certificate to open as well as an identity.
    ASSERT_FALSE(engine.token_of("enrols the certificate").empty());
    const auto record = stored(engine);
    ASSERT_TRUE(record && record->current);
    // The counter lives outside the lambda, so a copy of the factory still counts into the same
    // place.
    const auto made = std::make_shared<std::atomic<int>>(0);
    // The capture copies the real factory before the assignment replaces it; calling through the
    // state inside the lambda would make it call itself.
    engine.state().custody_factory = [real = engine.state().custody_factory, made] {
        ++*made;
        return real();
    };
    const auto outcome = answer_get_status(engine.state(), test::kAgent);
    ASSERT_TRUE(outcome.ok());
    const auto& status = std::get<ipc_proto::StatusResult>(outcome.value());
    EXPECT_EQ(status.device_id, engine.device_id());
    EXPECT_EQ(status.certificate_not_after, record->current->not_after);
    // One for the identity and the certificate together; a second custody made for the certificate
    // would give 2.
    EXPECT_EQ(made->load(), 1);
}

TEST_F(ClientCertificates, TheRenewalThreadEndsPromptlyOnStop) {
    EngineHarness engine(gateway());
    StopSignal stop;
    std::thread thread([&] { run_certificate_renewal(engine.state(), stop); });
    // Gives the thread time to settle into its wait, so that the stop has to wake it rather than
    // be found at the start.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    thread.join();
    // Two seconds leave room for a slow machine and are still far below a renewal period, so a
    // thread that slept its period out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds{2});
    // Equal inputs give the bare 21,600. The largest allowed result stays below 23,400, which is
    // 21,600 + 1,800, so the inputs spread the period by less than 1,800.
    EXPECT_EQ(certificate_renewal_period(7, 7), 21'600u);
    EXPECT_EQ(certificate_renewal_period(1, 1'800), 21'601u);
    EXPECT_LT(certificate_renewal_period(0xFFFF, 0x12345678), 23'400u);
}

}  // namespace
}  // namespace velmir::engine
