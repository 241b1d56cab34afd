/*
 * Drives the test gateway peer through JSON commands and prepares the trust settings its clients
 * need. The constructor passes the PKI folder to the peer and learns both ports from its first
 * line. Every later operation goes through command, which blocks for the reply and throws on
 * refusal, so a script or face is acknowledged before the test sends its request.
 */
#include "test_gateway.hpp"

#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmir::test {

std::string TestGateway::pki_dir() {
    return std::string{VELMIR_BINARY_DIR} + "/pki";
}

// Changes the environment of the whole process, replacing any earlier SSL_CERT_FILE, so it must
// run before a client reads these variables.
void TestGateway::trust_through_environment() {
    setenv("SSL_CERT_FILE", (pki_dir() + "/gateway-tls.crt").c_str(), 1);
    for (const char* proxy :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
        unsetenv(proxy);
    }
}

std::array<std::uint8_t, 32> TestGateway::pin() {
    std::ifstream in(pki_dir() + "/gateway-tls.spki.der", std::ios::binary);
    const std::vector<unsigned char> der{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened also reads as empty, so this check catches both cases before a
    // digest of nothing could pass as a pin.
    if (der.empty()) {
        throw std::runtime_error("development PKI missing: configure a development build");
    }
    std::array<std::uint8_t, 32> digest{};
    SHA256(der.data(), der.size(), digest.data());
    return digest;
}

TestGateway::TestGateway() : node_("main.mjs", {"--pki", pki_dir()}) {
    port_ = node_.first_line().at("port").get<std::uint16_t>();
    dashboard_port_ = node_.first_line().at("dashboardPort").get<std::uint16_t>();
}

std::string TestGateway::url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TestGateway::dashboard_url() const {
    return "https://127.0.0.1:" + std::to_string(dashboard_port_) + "/api/v1";
}

nlohmann::json TestGateway::command(const nlohmann::json& request) {
    return node_.command(request);
}

void TestGateway::set_face(std::string_view face) {
    command({{"op", "face"}, {"face", face}});
}

void TestGateway::script(const nlohmann::json& responses) {
    command({{"op", "script"}, {"responses", responses}});
}

void TestGateway::script_dashboard(const nlohmann::json& responses) {
    command({{"op", "script"}, {"listener", "dashboard"}, {"responses", responses}});
}

void TestGateway::reset() {
    command({{"op", "reset"}});
}

std::vector<RecordedRequest> TestGateway::requests() {
    std::vector<RecordedRequest> out;
    const nlohmann::json reply = command({{"op", "requests"}});
    for (const auto& r : reply.at("requests")) {
        const auto& tls = r.at("tls");
        // Turns null or another non-string value into an empty string; an absent key still throws.
        auto text = [&tls](const char* name) {
            return tls.at(name).is_string() ? tls.at(name).get<std::string>() : std::string{};
        };
        // Filled by position: the order must match the fields of RecordedRequest, since nearly all
        // are strings and a swap would still compile.
        out.push_back({r.at("listener"), r.at("method"), r.at("path"), r.at("head"), r.at("body"),
                       text("protocol"), text("cipher"), text("alpn"), text("serverName"),
                       text("clientDevice")});
    }
    return out;
}

}  // namespace velmir::test
