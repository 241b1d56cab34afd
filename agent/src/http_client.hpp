#pragma once
// The agent's HTTPS client for the dashboard's account endpoints: https only, no redirects, one
// overall time limit per request from its start until the reply is read, proxies from the
// environment by the client library's own rules, the system's TLS (a test CA through the
// standard SSL_CERT_FILE). Every status code comes back as a reply.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velmir::agent {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

enum class HttpError : std::uint8_t {
    NotHttps,     // the address is not an https address
    TimedOut,     // the reply was not read within the time limit
    Unreachable,  // no connection (name, refused, proxy)
    Tls,          // the handshake or the server's certificate failed
    Failed,       // anything else on the way
};

class HttpClient {
  public:
    explicit HttpClient(std::chrono::milliseconds time_limit = std::chrono::seconds(15));

    // Safe from any thread; each request has a connection of its own.
    Result<HttpReply, HttpError> send(const HttpRequest& request) const;

    std::chrono::milliseconds time_limit() const noexcept { return time_limit_; }

  private:
    std::chrono::milliseconds time_limit_;
};

}  // namespace velmir::agent
