// The connection under the exchange: connecting within the deadline, the handshake's own
// failures, how a read tells close_notify from a transport that just ends, and the client
// certificate as the gateway sees it.
#include "api-client/tls_connection.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api-client/gateway_client.hpp"
#include "gateway_test_suite.hpp"
#include "loopback_request.hpp"
#include "test_certificate.hpp"

namespace velmir::api_client {
namespace {

using std::chrono::milliseconds;
using test::TestGateway;

// A loopback listener that accepts connections into its backlog and never says a word.
struct SilentListener {
    UniqueFd fd{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
    // the same address. The kernel completes connections into the backlog without an accept, so a
    // client connects normally and then waits. The checks are EXPECT because gtest's ASSERT macros
    // cannot be used in a constructor.
    SilentListener() {
        sockaddr_in address = test::loopback_address(0);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(fd.get(), 4), 0);
        EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        // Kept in host byte order, as connect_to takes it.
        port = ntohs(address.sin_port);
    }
};

ApiResult<UniqueFd> connect_to(std::uint16_t port, const Deadline& deadline) {
    const sockaddr_in address = test::loopback_address(port);
    return connect_before_deadline(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                   deadline);
}

// Callers dereference the returned pointer as a temporary, so this handle is gone once the
// establishing expression ends, and a connection has to go on working without it.
std::shared_ptr<const TlsConfiguration> pinned_configuration() {
    auto built = TlsConfiguration::build({TestGateway::pin()}, std::nullopt);
    EXPECT_TRUE(built.ok());
    return built.value();
}

TEST(ConnectBeforeDeadline, APassedDeadlineIsTimeoutBeforeAnyAttempt) {
    // The listener is live, so an attempt would succeed; a Timeout therefore shows that the
    // deadline was looked at first.
    const SilentListener listener;
    const auto now = std::chrono::steady_clock::now();
    // The injected clock stands still 1 ms past the deadline, so the test needs no sleep.
    const Deadline passed{now, [now] { return now + milliseconds{1}; }};
    auto socket_fd = connect_to(listener.port, passed);
    ASSERT_FALSE(socket_fd.ok());
    EXPECT_EQ(socket_fd.error(), ApiError{ApiErrorKind::Timeout});
}

TEST(ConnectBeforeDeadline, ARefusedConnectionIsNetwork) {
    std::uint16_t closed_port = 0;
    {
        // Binding finds a port that was free, and the end of this block closes it again, so the
        // later connect meets a port with no listener.
        const SilentListener gone;
        closed_port = gone.port;
    }
    // Five seconds are ample on loopback, which keeps a Timeout from hiding the refusal.
    auto socket_fd = connect_to(closed_port, test::deadline_in(std::chrono::seconds{5}));
    ASSERT_FALSE(socket_fd.ok());
    EXPECT_EQ(socket_fd.error(), ApiError{ApiErrorKind::Network});
}

TEST(TlsConnection, AServerThatNeverAnswersTheHandshakeIsTimeout) {
    const SilentListener listener;
    // One deadline covers both steps: the connect succeeds through the backlog, then the handshake
    // uses up what is left of the 300 ms waiting for an answer.
    const Deadline deadline = test::deadline_in(milliseconds{300});
    auto socket_fd = connect_to(listener.port, deadline);
    ASSERT_TRUE(socket_fd.ok());
    auto connection = TlsConnection::establish(*pinned_configuration(), "127.0.0.1",
                                               std::move(socket_fd.value()), deadline);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error(), ApiError{ApiErrorKind::Timeout});
}

TEST(TlsConnection, AHostThatCannotBeAServerNameIsInvalidAddress) {
    const SilentListener listener;
    const Deadline deadline = test::deadline_in(std::chrono::seconds{5});
    auto socket_fd = connect_to(listener.port, deadline);
    ASSERT_TRUE(socket_fd.ok());
    // The two dots leave an empty label in the name. The socket is already connected, so only the
    // name can be at fault, and a name let through would end in Timeout against this silent
    // listener.
    auto connection = TlsConnection::establish(*pinned_configuration(), "gw..example",
                                               std::move(socket_fd.value()), deadline);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error(), ApiError{ApiErrorKind::InvalidAddress});
}

class TlsConnectionWithGateway : public test::GatewayTestSuite {
  protected:
    // Sends one request and reads until the stream ends or fails, as a body read to its end:
    // nothing when close_notify ended it, else the failure. The handshake and the request get
    // all the time they need; then the injected clock moves on so that 300 ms are left.
    static std::optional<ApiError> read_to_end(const nlohmann::json& script) {
        // The script has to be in place before the request is sent, since it decides how the
        // gateway answers and ends the stream.
        gateway().script_one(script);
        const auto start = std::chrono::steady_clock::now();
        // Shared with the clock below, so a change made here later is seen by a deadline that has
        // already been handed to the connection.
        auto skipped = std::make_shared<milliseconds>(0);
        const Deadline deadline{start + std::chrono::seconds{15},
                                [skipped] { return std::chrono::steady_clock::now() + *skipped; }};
        auto connection = test::open_loopback(*pinned_configuration(), gateway().port(), deadline);
        EXPECT_TRUE(connection.ok());
        const std::string request = "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
        EXPECT_TRUE(
            connection
                ->write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()})
                .ok());
        *skipped = std::chrono::duration_cast<milliseconds>(deadline.at() - milliseconds{300} -
                                                            std::chrono::steady_clock::now());
        std::vector<std::uint8_t> received;
        for (;;) {
            auto read = connection->read_into(received);
            if (!read.ok()) {
                return read.error();
            }
            if (read.value() == StreamRead::Ended) {
                // A clean end counts only if the body had arrived: the blank line that closes the
                // headers must be followed by the scripted text.
                EXPECT_NE(std::string(received.begin(), received.end()).find("\r\n\r\nbody"),
                          std::string::npos);
                return std::nullopt;
            }
            EXPECT_LE(received.size(), 64u * 1024u);
        }
    }
};

TEST_F(TlsConnectionWithGateway, OnlyCloseNotifyEndsTheStream) {
    const nlohmann::json body_to_end = {{"status", 200}, {"framing", "none"}, {"body", "body"}};
    // Each script is a copy that differs only in how the stream ends, so the three results below
    // can come from nothing else.
    auto with_end = [&body_to_end](const char* end) {
        auto script = body_to_end;
        script["end"] = end;
        return script;
    };
    EXPECT_EQ(read_to_end(with_end("close_notify")), std::nullopt);
    // The same bytes may have arrived, but without close_notify a cut-off body could pass for a
    // whole one, so this must be an error.
    EXPECT_EQ(read_to_end(with_end("unclean")), ApiError{ApiErrorKind::Network});
    EXPECT_EQ(read_to_end(with_end("stall")), ApiError{ApiErrorKind::Timeout});
}

// A certificate request as the engine makes one: a P-256 key, the device id as common name.
std::string csr_pem(const test::TestKey& key, const std::string& device_id) {
    X509_REQ* request = X509_REQ_new();
    // This points into the request, so the entry added below goes straight into it, and the name
    // must not be freed separately.
    X509_NAME* name = X509_REQ_get_subject_name(request);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(device_id.c_str()), -1, -1,
                               0);
    X509_REQ_set_pubkey(request, key.get());
    // Signing comes last because the signature covers the subject and the public key; a later
    // change to either would make it invalid.
    X509_REQ_sign(request, key.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(bio, request);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    X509_REQ_free(request);
    return pem;
}

TEST_F(TlsConnectionWithGateway, TheIssuedClientCertificateIdentifiesTheDevice) {
    // The same id is the common name of the request, part of the enrolment path and the identity
    // expected in the gateway's record.
    const std::string device_id = "dvc_AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    const test::TestKey device_key;
    const nlohmann::json enrol_body = {{"csr", csr_pem(device_key, device_id)}};
    // Enrolment runs without a client certificate, since the device has none yet; only the request
    // leaves the test, while the private key stays in device_key.
    auto enrolled =
        test::post_loopback(*pinned_configuration(), gateway().port(),
                            "/devices/" + device_id + "/certificate", enrol_body.dump());
    ASSERT_TRUE(enrolled.ok()) << enrolled.error();
    ASSERT_EQ(enrolled->status, 201);
    const auto issued = nlohmann::json::parse(enrolled->body);

    const std::string envelope_body = R"({"groupId":"g"})";
    // This sends the same path and body as the identified call further down, so the client
    // certificate is what turns 495 into 200.
    auto anonymous = test::post_loopback(*pinned_configuration(), gateway().port(),
                                         "/crypto/encrypt", envelope_body);
    ASSERT_TRUE(anonymous.ok()) << anonymous.error();
    EXPECT_EQ(anonymous->status, 495);

    // The issued certificate is paired with the key that signed the request; any other key would
    // be refused as a ClientCertificate error.
    auto client = new_gateway_client(
        gateway().url(), {TestGateway::pin()},
        ClientCertificate{issued.at("certificate").get<std::string>(), device_key.pkcs8_der()});
    ASSERT_TRUE(client.ok()) << client.error();
    auto identified =
        test::post_loopback(*client->tls, gateway().port(), "/crypto/encrypt", envelope_body);
    ASSERT_TRUE(identified.ok()) << identified.error();
    EXPECT_EQ(identified->status, 200);

    // The gateway records refused requests too, hence three entries in the order sent: enrolment,
    // the anonymous call and the identified one. Only the last carries a device.
    const auto recorded = gateway().requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].client_device, "");
    EXPECT_EQ(recorded[1].client_device, "");
    EXPECT_EQ(recorded[2].client_device, device_id);
}

}  // namespace
}  // namespace velmir::api_client
