#include "test_gateway.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace velmir::test {
namespace {

constexpr int kReplyTimeoutMs = 30'000;

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::string TestGateway::pki_dir() {
    return std::string{VELMIR_BINARY_DIR} + "/pki";
}

std::array<std::uint8_t, 32> TestGateway::pin() {
    std::ifstream in(pki_dir() + "/gateway-tls.spki.der", std::ios::binary);
    const std::vector<unsigned char> der{std::istreambuf_iterator<char>(in), {}};
    if (der.empty()) {
        throw std::runtime_error("development PKI missing: configure a development build");
    }
    std::array<std::uint8_t, 32> digest{};
    SHA256(der.data(), der.size(), digest.data());
    return digest;
}

TestGateway::TestGateway() {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    const std::string node = VELMIR_NODE;
    const std::string script = std::string{VELMIR_SOURCE_DIR} + "/tests/gateway/main.mjs";
    const std::string pki = pki_dir();
    const char* argv[] = {node.c_str(), script.c_str(), "--pki", pki.c_str(), nullptr};
    const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (spawned != 0) {
        pid_ = -1;
        close_fd(to_child_);
        close_fd(from_child_);
        throw std::runtime_error("cannot start the test gateway");
    }
    const auto first = nlohmann::json::parse(read_line());
    port_ = first.at("port").get<std::uint16_t>();
}

TestGateway::~TestGateway() {
    close_fd(to_child_);  // the gateway exits when its input ends
    if (pid_ > 0) {
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20'000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    close_fd(from_child_);
}

std::string TestGateway::url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TestGateway::read_line() {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd entry{from_child_, POLLIN, 0};
        const int ready = poll(&entry, 1, kReplyTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ready > 0 ? ::read(from_child_, chunk, sizeof chunk) : -1;
        if (n <= 0) {
            throw std::runtime_error("the test gateway did not answer");
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

nlohmann::json TestGateway::command(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(to_child_, line.data() + sent, line.size() - sent);
        if (n <= 0) {
            throw std::runtime_error("the test gateway is gone");
        }
        sent += static_cast<std::size_t>(n);
    }
    auto reply = nlohmann::json::parse(read_line());
    if (!reply.value("ok", false)) {
        throw std::runtime_error("test gateway refused: " + reply.dump());
    }
    return reply;
}

void TestGateway::set_face(std::string_view face) {
    command({{"op", "face"}, {"face", face}});
}

void TestGateway::script(const nlohmann::json& responses) {
    command({{"op", "script"}, {"responses", responses}});
}

void TestGateway::reset() {
    command({{"op", "reset"}});
}

std::vector<RecordedRequest> TestGateway::requests() {
    std::vector<RecordedRequest> out;
    const nlohmann::json reply = command({{"op", "requests"}});
    for (const auto& r : reply.at("requests")) {
        const auto& tls = r.at("tls");
        auto text = [&tls](const char* name) {
            return tls.at(name).is_string() ? tls.at(name).get<std::string>() : std::string{};
        };
        out.push_back({r.at("method"), r.at("path"), r.at("head"), r.at("body"), text("protocol"),
                       text("cipher"), text("alpn"), text("serverName"), text("clientDevice")});
    }
    return out;
}

}  // namespace velmir::test
