#include "certificate_check.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdint>
#include <string>

#include "api-client/certificate_request.hpp"
#include "base/json_writer.hpp"
#include "bytes.hpp"
#include "test_certificate.hpp"

namespace velmir::api_client {
namespace {

using test::CertificateShape;

const std::string kDevice = "dvc_" + std::string(42, 'B') + "A";

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) {
    return list;
}

TEST(DerReader, ReadsOnlyMinimalLengthsThatFit) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::optional<std::size_t> content_length;
    };
    std::vector<std::uint8_t> long_form_81 = {0x04, 0x81, 0x80};
    long_form_81.resize(3 + 0x80);
    std::vector<std::uint8_t> long_form_82 = {0x04, 0x82, 0x01, 0x00};
    long_form_82.resize(4 + 0x100);
    const Case cases[] = {
        {bytes({0x02, 0x01, 0x05}), 1},
        {bytes({0x30, 0x00}), 0},
        {long_form_81, 0x80},
        {long_form_82, 0x100},
        {bytes({0x04, 0x81, 0x7F}), std::nullopt},        // fits the short form
        {bytes({0x04, 0x82, 0x00, 0xFF}), std::nullopt},  // fits the 0x81 form
        {bytes({0x04, 0x80}), std::nullopt},              // indefinite length
        {bytes({0x04, 0x83, 0x01, 0x00, 0x00}), std::nullopt},
        {bytes({0x04, 0x02, 0x01}), std::nullopt},  // content runs past the end
        {bytes({0x04}), std::nullopt},
        {bytes({}), std::nullopt},
    };
    for (const Case& c : cases) {
        DerReader reader{c.input};
        const auto element = read_der_tlv(reader);
        ASSERT_EQ(element.has_value(), c.content_length.has_value()) << c.input.size();
        if (element) {
            EXPECT_EQ(element->content.size(), *c.content_length);
            EXPECT_TRUE(reader.empty());
        }
    }
    const auto two = bytes({0x02, 0x01, 0x05, 0x02, 0x01, 0x06});
    EXPECT_FALSE(read_der_exact(two, 0x02));
    EXPECT_FALSE(read_der_exact(bytes({0x02, 0x01, 0x05}), 0x04));
    DerReader reader{two};
    EXPECT_FALSE(read_der_expected(reader, 0x04));  // wrong tag, but the reader moves on
    EXPECT_EQ(read_der_expected(reader, 0x02)->front(), 0x06);
}

TEST(X509Time, ConvertsBothTagsWithTheCenturyRule) {
    const auto time = [](std::uint8_t tag, std::string_view text) {
        return x509_time_to_unix(tag, as_bytes(text));
    };
    EXPECT_EQ(time(0x17, "491231235959Z"), 2'524'607'999);  // 2049-12-31T23:59:59Z
    EXPECT_EQ(time(0x17, "700101000000Z"), 0);
    EXPECT_EQ(time(0x17, "250101000000Z"), 1'735'689'600);
    EXPECT_EQ(time(0x18, "20250101000000Z"), 1'735'689'600);
    EXPECT_EQ(time(0x18, "20500101000000Z"), 2'524'608'000);
    const std::pair<std::uint8_t, const char*> refused[] = {
        {0x17, "690101000000Z"},     {0x17, "500101000000Z"}, {0x17, "2501010000Z"},
        {0x17, "250101000000+0000"}, {0x17, "250101000000z"}, {0x18, "250101000000Z"},
        {0x18, "20250101000000.5Z"}, {0x17, "250231000000Z"}, {0x04, "250101000000Z"},
        {0x17, "25010100000\xffZ"},
    };
    for (const auto& [tag, text] : refused) EXPECT_FALSE(time(tag, text)) << text;
}

TEST(SerialToHex, RendersMinimalPositiveIntegers) {
    EXPECT_EQ(serial_to_hex(bytes({0x00, 0x8F, 0x1A})), "8f1a");
    EXPECT_EQ(serial_to_hex(bytes({0x0A, 0x00})), "a00");
    EXPECT_EQ(serial_to_hex(bytes({0x01})), "1");
    EXPECT_FALSE(serial_to_hex(bytes({})));
    EXPECT_FALSE(serial_to_hex(bytes({0x00})));              // zero
    EXPECT_FALSE(serial_to_hex(bytes({0x00, 0x0F})));        // not minimal
    EXPECT_FALSE(serial_to_hex(bytes({0x8F})));              // negative
    EXPECT_FALSE(serial_to_hex(bytes({0x00, 0x00, 0x80})));  // not minimal
}

class IssuedCertificateCheck : public ::testing::Test {
  protected:
    test::TestKey device_key;
    test::TestKey ca_key;

    CertificateShape good() const {
        CertificateShape shape;
        shape.device_id = kDevice;
        return shape;
    }

    std::string pem(const CertificateShape& shape) {
        return test::to_pem(test::make_certificate_der(shape, device_key, ca_key));
    }

    ApiResult<IssuedCertificate> answer(const std::string& certificate,
                                        std::string_view serial = "8f1a",
                                        std::string_view not_before = "2025-01-01T00:00:00.500Z",
                                        std::string_view not_after = "2026-01-01T00:00:00Z") {
        JsonObjectWriter body;
        body.string_member("certificate", certificate);
        body.string_member("serialNumber", serial);
        body.string_member("notBefore", not_before);
        body.string_member("notAfter", not_after);
        const GatewayResponse response{200, test::to_vector(std::move(body).finish()),
                                       std::nullopt};
        return read_certificate_response(response, kDevice, device_key.spki_der());
    }
};

TEST_F(IssuedCertificateCheck, AcceptsTheCertificateAskedFor) {
    const std::string certificate = pem(good());
    const auto got = answer(certificate);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value().certificate, certificate);
    EXPECT_EQ(got.value().serial_number, "8f1a");
    EXPECT_EQ(got.value().not_before, 1'735'689'600);
    EXPECT_EQ(got.value().not_after, 1'767'225'600);

    CertificateShape generalized = good();
    generalized.not_before = "20250101000000Z";
    generalized.basic_constraints = "critical,CA:FALSE";  // an empty SEQUENCE
    EXPECT_TRUE(answer(pem(generalized)).ok());

    CertificateShape printable = good();
    printable.common_name_type = V_ASN1_PRINTABLESTRING;
    printable.basic_constraints = "critical,CA:FALSE,pathlen:0";  // starts with the INTEGER
    EXPECT_TRUE(answer(pem(printable)).ok());
}

TEST(ClientAuthUsage, BasicConstraintsMayOnlySayNotACa) {
    const std::vector<std::uint8_t> client_auth = {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06,
                                                   0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
    const std::vector<std::uint8_t> digital_signature = {0x03, 0x02, 0x07, 0x80};
    struct Case {
        std::optional<std::vector<std::uint8_t>> constraints;
        bool accepted;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {bytes({0x30, 0x00}), true},
        {bytes({0x30, 0x03, 0x02, 0x01, 0x00}), true},         // path length only
        {bytes({0x30, 0x03, 0x01, 0x01, 0x00}), true},         // cA false, written out
        {bytes({0x30, 0x03, 0x01, 0x01, 0xFF}), false},        // cA true
        {bytes({0x30, 0x03, 0x01, 0x01, 0x01}), false},        // any value but 0x00
        {bytes({0x30, 0x04, 0x01, 0x02, 0x00, 0x00}), false},  // a BOOLEAN of two bytes
        {bytes({0x30, 0x02, 0x01, 0x00}), false},              // a BOOLEAN of no byte
        {bytes({0x30, 0x01, 0x02}), false},                    // an element that does not fit
        {bytes({0x31, 0x00}), false},                          // a SET
        {bytes({0x30, 0x00, 0x00}), false},                    // bytes after the SEQUENCE
        {bytes({}), false},
    };
    for (const Case& c : cases) {
        CertificateFields fields;
        fields.extended_key_usage = client_auth;
        fields.key_usage = digital_signature;
        if (c.constraints) fields.basic_constraints = *c.constraints;
        EXPECT_EQ(check_client_auth_usage(fields), c.accepted)
            << (c.constraints ? c.constraints->size() : 0);
    }
}

TEST_F(IssuedCertificateCheck, JudgesOnlyTheFirstCertificateSection) {
    CertificateShape other = good();
    other.serial = {0x05};
    const std::string junk = "-----BEGIN PRIVATE NOTE-----\nAAAA\n-----END PRIVATE NOTE-----\n";
    EXPECT_TRUE(answer(junk + pem(good()) + pem(other)).ok());
    EXPECT_EQ(answer(pem(other) + pem(good())).error(), ApiErrorKind::ResponseMismatch);
}

TEST_F(IssuedCertificateCheck, EachDifferingFieldIsAMismatch) {
    struct Case {
        const char* name;
        CertificateShape shape;
        const char* serial = "8f1a";
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, auto change, const char* serial = "8f1a") {
        CertificateShape shape = good();
        change(shape);
        cases.push_back({name, shape, serial});
    };
    add(
        "serial with a leading zero digit", [](CertificateShape&) {}, "08f1a");
    add(
        "serial in capitals", [](CertificateShape&) {}, "8F1A");
    add(
        "serial zero", [](CertificateShape& s) { s.serial = {0x00}; }, "0");
    add("not-before differs", [](CertificateShape& s) { s.not_before = "250101000001Z"; });
    add("not-after differs", [](CertificateShape& s) { s.not_after = "270101000000Z"; });
    add("other device in names", [](CertificateShape& s) {
        s.alt_names = "URI:urn:velmir:device:dvc_" + std::string(43, 'C');
    });
    add("extra DNS name", [](CertificateShape& s) {
        s.alt_names = "URI:urn:velmir:device:" + kDevice + ",DNS:gw.example";
    });
    add("organisation beside the common name",
        [](CertificateShape& s) { s.extra_subject = "Org"; });
    add("server auth too",
        [](CertificateShape& s) { s.extended_key_usage = "clientAuth,serverAuth"; });
    add("server auth only", [](CertificateShape& s) { s.extended_key_usage = "serverAuth"; });
    add("key encipherment too",
        [](CertificateShape& s) { s.key_usage = "digitalSignature,keyEncipherment"; });
    add("a CA", [](CertificateShape& s) { s.basic_constraints = "critical,CA:TRUE"; });
    add("common name of another device",
        [](CertificateShape& s) { s.common_name = "dvc_" + std::string(43, 'C'); });
    add("common name as IA5String",
        [](CertificateShape& s) { s.common_name_type = V_ASN1_IA5STRING; });
    add("no alternative name", [](CertificateShape& s) { s.with_alt_names = false; });
    add("device URI as a DNS name",
        [](CertificateShape& s) { s.alt_names = "DNS:urn:velmir:device:" + kDevice; });
    add("no extended key usage", [](CertificateShape& s) { s.extended_key_usage.clear(); });
    add("no key usage", [](CertificateShape& s) { s.key_usage.clear(); });
    add("non-repudiation in place of signatures",
        [](CertificateShape& s) { s.key_usage = "critical,nonRepudiation"; });
    for (const Case& c : cases) {
        const auto got = answer(pem(c.shape), c.serial);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error(), ApiErrorKind::ResponseMismatch) << c.name;
    }

    test::TestKey other_key;
    const std::string foreign = test::to_pem(test::make_certificate_der(good(), other_key, ca_key));
    EXPECT_EQ(answer(foreign).error(), ApiErrorKind::ResponseMismatch);
}

// The DER re-written with the length of its `target`-th element (counted in order, outer ones
// first) one byte longer than needed; `count` gets the number of elements.
void rewrite_lengths(DerBytes in, std::size_t target, std::size_t& count,
                     std::vector<std::uint8_t>& out) {
    DerReader reader{in};
    while (!reader.empty()) {
        const auto element = read_der_tlv(reader);
        ASSERT_TRUE(element.has_value());
        const bool longer = count++ == target;
        std::vector<std::uint8_t> content;
        if ((element->tag & 0x20) != 0) {
            rewrite_lengths(element->content, target, count, content);
        } else {
            content.assign(element->content.begin(), element->content.end());
        }
        const std::size_t n = content.size();
        out.push_back(element->tag);
        if (n < 0x80 && !longer) {
            out.push_back(static_cast<std::uint8_t>(n));
        } else if (n < 0x100) {
            if (longer)
                out.insert(out.end(), {0x82, 0x00});
            else
                out.push_back(0x81);
            out.push_back(static_cast<std::uint8_t>(n));
        } else {
            out.push_back(longer ? 0x83 : 0x82);
            if (longer) out.push_back(0x00);
            out.push_back(static_cast<std::uint8_t>(n >> 8));
            out.push_back(static_cast<std::uint8_t>(n));
        }
        out.insert(out.end(), content.begin(), content.end());
    }
}

// The DER in a PEM section as it stands (to_pem would re-encode it).
std::string pem_as_is(const std::vector<std::uint8_t>& der) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, "CERTIFICATE", "", der.data(), static_cast<long>(der.size()));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// A length written longer than needed anywhere in the certificate (in the key, the names, the
// signature...) refuses it: it would be stored and presented as it came, in bytes that differ
// from the ones checked.
TEST_F(IssuedCertificateCheck, ALengthLongerThanNeededAnywhereIsMalformed) {
    const auto der = test::make_certificate_der(good(), device_key, ca_key);
    std::size_t elements = 0;
    std::vector<std::uint8_t> same;
    rewrite_lengths(der, SIZE_MAX, elements, same);
    ASSERT_EQ(same, der);
    ASSERT_TRUE(answer(pem_as_is(same)).ok());
    ASSERT_GT(elements, 30u);
    for (std::size_t target = 0; target < elements; ++target) {
        std::size_t count = 0;
        std::vector<std::uint8_t> longer;
        rewrite_lengths(der, target, count, longer);
        const auto got = answer(pem_as_is(longer));
        EXPECT_FALSE(got.ok()) << "element " << target;
        if (got.ok()) continue;
        EXPECT_EQ(got.error(), ApiErrorKind::MalformedResponse) << "element " << target;
    }
}

TEST_F(IssuedCertificateCheck, UnreadableAnswersAreMalformed) {
    CertificateShape twice = good();
    twice.duplicate_key_usage = true;
    CertificateShape bare = good();
    bare.with_extensions = false;
    CertificateShape version_one = good();
    version_one.version_element = false;
    version_one.with_extensions = false;
    CertificateShape old = good();
    old.not_before = "690101000000Z";
    const std::string certificate = pem(good());
    struct Case {
        const char* name;
        ApiResult<IssuedCertificate> got;
    };
    const Case cases[] = {
        {"two key usages", answer(pem(twice))},
        {"no extensions", answer(pem(bare))},
        {"no version element", answer(pem(version_one))},
        {"validity before 1970", answer(pem(old), "8f1a", "2025-01-01T00:00:00Z")},
        {"no certificate section", answer("just text")},
        {"broken base64", answer("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n")},
        {"broken section after the certificate",
         answer(certificate + "-----BEGIN CERTIFICATE-----\nMIIB\n")},
        {"broken section of another label first",
         answer("-----BEGIN NOTE-----\n!!!!\n-----END NOTE-----\n" + certificate)},
        {"not a certificate inside",
         answer("-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n")},
        {"equal times",
         answer(certificate, "8f1a", "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z")},
        {"times out of order",
         answer(certificate, "8f1a", "2026-01-01T00:00:00Z", "2025-01-01T00:00:00Z")},
        {"unreadable time", answer(certificate, "8f1a", "2025-01-01", "2026-01-01T00:00:00Z")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.got.ok()) << c.name;
        EXPECT_EQ(c.got.error(), ApiErrorKind::MalformedResponse) << c.name;
    }
}

TEST(CertificateRequest, BodyPathAndStatuses) {
    const std::string csr(4096, 'c');
    EXPECT_EQ(build_certificate_request_body(kDevice, "-----BEGIN\n\"x\"").value(),
              R"({"csr":"-----BEGIN\u000a\"x\""})");
    EXPECT_TRUE(build_certificate_request_body(kDevice, csr).ok());
    EXPECT_EQ(build_certificate_request_body(kDevice, csr + "c").error(),
              ApiErrorKind::InvalidRequest);
    EXPECT_EQ(build_certificate_request_body(kDevice, "").error(), ApiErrorKind::InvalidRequest);
    EXPECT_EQ(build_certificate_request_body("dvc_x", "csr").error(), ApiErrorKind::InvalidRequest);
    EXPECT_EQ(certificate_request_path(kDevice, kRenewSuffix),
              "/devices/" + kDevice + "/certificate/renew");

    const std::vector<std::uint8_t> key = {1};
    const auto status = [&](GatewayResponse r) {
        return read_certificate_response(r, kDevice, key).error();
    };
    EXPECT_EQ(status({429, {}, 60}), ApiError::rate_limited(60));
    EXPECT_EQ(status({204, {}, std::nullopt}), ApiError::http_status(204));
    EXPECT_EQ(status({495, {}, std::nullopt}), ApiError::http_status(495));
    EXPECT_EQ(status({201, test::to_vector(R"({"certificate":"x"})"), std::nullopt}),
              ApiErrorKind::MalformedResponse);
}

}  // namespace
}  // namespace velmir::api_client
