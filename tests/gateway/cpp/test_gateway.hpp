#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_script.hpp"

namespace velmir::test {

// One request as the test gateway recorded it.
struct RecordedRequest {
    std::string listener;  // "gateway" or "dashboard"
    std::string method;
    std::string path;
    std::string head;  // request line and headers, up to and including the blank line
    std::string body;
    std::string tls_protocol;   // "TLSv1.3"
    std::string cipher;         // the suite's standard name, "TLS_AES_256_GCM_SHA384"
    std::string alpn;           // "http/1.1", or empty
    std::string server_name;    // the SNI the client sent, or empty
    std::string client_device;  // device id of a client certificate the test CA issued, or empty
};

// The test gateway (tests/gateway/main.mjs) in a Node.js child process on a free loopback port,
// with the development PKI of this build, and its dashboard (tests/gateway/dashboard.mjs) on a
// second one. It stops with the object, or when this process ends.
class TestGateway {
  public:
    TestGateway();

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>"
    std::string url() const;
    std::uint16_t dashboard_port() const { return dashboard_port_; }
    // The dashboard's base address, "https://127.0.0.1:<port>/api/v1".
    std::string dashboard_url() const;

    // The TLS face of the next connections: "hybrid" (the default), "classical" (P-256 only),
    // "x25519", "tls12", "other-key", "no-alpn" (see tests/gateway/tls_contexts.mjs).
    void set_face(std::string_view face);
    // Answers for the next requests, in order; see tests/gateway/responses.mjs for the fields.
    void script(const nlohmann::json& responses);
    void script_one(const nlohmann::json& response) { script(nlohmann::json::array({response})); }
    // Answers for the dashboard's next requests; an answer with "for" (a path below the base)
    // waits for a request to that path.
    void script_dashboard(const nlohmann::json& responses);
    // Every request so far, on both listeners.
    std::vector<RecordedRequest> requests();
    void reset();

    // Any other command of tests/gateway/main.mjs (groups, devices, faults, the independent
    // format decoder, the dashboard's accounts and sessions); gives its reply, and throws when the
    // gateway refused the command.
    nlohmann::json call(const nlohmann::json& request) { return command(request); }

    // The SHA-256 of the SubjectPublicKeyInfo of the key the gateway's "hybrid" face uses.
    static std::array<std::uint8_t, 32> pin();
    // The development PKI folder of this build.
    static std::string pki_dir();
    // Lets the clients that take their trust and proxies from the environment (the agent's HTTP
    // client, the test browser) trust this build's test certificate through SSL_CERT_FILE and
    // reach loopback without a proxy.
    static void trust_through_environment();

  private:
    nlohmann::json command(const nlohmann::json& request);

    NodeScript node_;
    std::uint16_t port_ = 0;
    std::uint16_t dashboard_port_ = 0;
};

}  // namespace velmir::test
