/*
 * Checks what a built TLS configuration really holds, and which client certificates are refused
 * before a gateway is ever involved. The accepting tests read the settings back from the native
 * SSL_CTX, so they see what OpenSSL will use and not what was asked for. Certificates come from
 * certificate_pem, and two separate key pairs stand for a device and its issuer, or for a device
 * and a stranger.
 */
#include "api-client/gateway_client.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "test_certificate.hpp"

namespace velmir::api_client {
namespace {

using test::CertificateShape;
using test::TestKey;

// The device id is the same in every certificate made here, so only the key inside and the signer
// tell two of them apart. Passing one key twice gives a self-signed certificate.
std::string certificate_pem(const TestKey& key, const TestKey& issuer) {
    CertificateShape shape;
    shape.device_id = "dvc_test";
    return test::to_pem(make_certificate_der(shape, key, issuer));
}

TEST(TlsConfiguration, SpeaksOnlyTls13WithTheTwoSuitesInOrder) {
    auto built = TlsConfiguration::build({TlsPin{}}, std::nullopt);
    ASSERT_TRUE(built.ok()) << built.error();
    SSL_CTX* native = built.value()->native();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(native), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(native), SSL_SESS_CACHE_OFF);
    EXPECT_NE(SSL_CTX_get_options(native) & SSL_OP_NO_TICKET, 0u);
    // The suite list is taken from an SSL, since that gives what a ClientHello would offer under
    // the version limits, in order of preference.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{SSL_new(native), SSL_free};
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl.get());
    ASSERT_NE(ciphers, nullptr);
    ASSERT_EQ(sk_SSL_CIPHER_num(ciphers), 2);
    EXPECT_STREQ(SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(ciphers, 0)),
                 "TLS_AES_256_GCM_SHA384");
    EXPECT_STREQ(SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(ciphers, 1)),
                 "TLS_AES_128_GCM_SHA256");
    // The stack belongs to the caller but its ciphers do not, so only the stack itself is freed.
    sk_SSL_CIPHER_free(ciphers);
}

TEST(TlsConfiguration, TheFipsQuestionFollowsTheBuildRule) {
    // No validated module runs here: a release build refuses, a development build goes on.
    auto release = TlsConfiguration::build(
        {TlsPin{}}, std::nullopt, TlsKeyExchange::SecP256r1MLKEM768, FipsRule::ReleaseBuild);
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error(), ApiError{ApiErrorKind::NotFips});
    // Everything but the rule is the same as in the release call, so the rule alone decides the
    // outcome.
    auto development = TlsConfiguration::build(
        {TlsPin{}}, std::nullopt, TlsKeyExchange::SecP256r1MLKEM768, FipsRule::DevelopmentBuild);
    EXPECT_TRUE(development.ok());
}

TEST(TlsConfiguration, TakesAClientCertificateChainAndItsKey) {
    const TestKey device;
    const TestKey ca;
    // The leaf comes first and its issuer last. The block with another label between them has to
    // be skipped, not refused.
    const std::string chain = certificate_pem(device, ca) +
                              "-----BEGIN OTHER-----\nAAAA\n-----END OTHER-----\n" +
                              certificate_pem(ca, ca);
    auto built =
        new_gateway_client("https://gw", {TlsPin{}}, ClientCertificate{chain, device.pkcs8_der()});
    ASSERT_TRUE(built.ok()) << built.error();
    SSL_CTX* native = built->tls->native();
    X509* leaf = SSL_CTX_get0_certificate(native);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(leaf), device.get()), 1);
    STACK_OF(X509)* extra = nullptr;
    ASSERT_EQ(SSL_CTX_get0_chain_certs(native, &extra), 1);
    // OpenSSL keeps the leaf apart from the extra chain, so one entry here is the issuer alone.
    EXPECT_EQ(sk_X509_num(extra), 1);
}

TEST(TlsConfiguration, RefusesClientCertificatesThatCannotBeUsed) {
    const TestKey device;
    const TestKey stranger;
    const std::string good = certificate_pem(device, device);
    std::string broken_base64 = good;
    // The offset lands on the fifth character after the BEGIN line, so four base64 characters are
    // spoilt while the length and both marker lines stay intact.
    broken_base64.replace(broken_base64.find('\n') + 5, 4, "!!!!");
    struct Case {
        const char* name;
        std::string pem;
        SecureBytes key;
    };
    // The first five rows spoil the PEM text and keep the right key; the last three keep the good
    // PEM and spoil the key.
    const Case cases[] = {
        {"empty text", "", device.pkcs8_der()},
        {"no certificate block", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         device.pkcs8_der()},
        {"broken base64", broken_base64, device.pkcs8_der()},
        {"unterminated block", good.substr(0, good.size() - 20), device.pkcs8_der()},
        {"block that is not a certificate",
         "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n", device.pkcs8_der()},
        {"key of another certificate", good, stranger.pkcs8_der()},
        {"key not PKCS#8", good, {0x30, 0x03, 0x02, 0x01, 0x00}},
        {"empty key", good, {}},
    };
    for (const auto& c : cases) {
        auto built = new_gateway_client("https://gw", {TlsPin{}}, ClientCertificate{c.pem, c.key});
        ASSERT_FALSE(built.ok()) << c.name;
        EXPECT_EQ(built.error(), ApiError{ApiErrorKind::ClientCertificate}) << c.name;
    }
}

}  // namespace
}  // namespace velmir::api_client
