#pragma once
// The agent's HTTPS client for the dashboard's account endpoints: https only, no redirects (a 3xx
// comes back as the reply it is, and nothing is sent again), one overall time limit per request
// from its start until the reply is read, proxies from the environment by the client library's
// own rules, the system's TLS (a test CA through the standard SSL_CERT_FILE). Every status code
// comes back as a reply; only a request that got no reply at all is an error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::agent {

// The reply bodies a dashboard request reads: the account replies, and the workspace.
inline constexpr std::size_t kAccountReplyLimit = 262'144;
inline constexpr std::size_t kWorkspaceReplyLimit = 4'194'304;

enum class HttpMethod : std::uint8_t { Get, Post };

struct HttpHeader {
    std::string_view name;
    std::string_view value;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string_view url{};
    std::span<const HttpHeader> headers{};  // none of them secret
    // The session token sent as "Authorization: Bearer <token>", the header line built in a
    // buffer that is wiped afterwards.
    std::optional<std::string_view> bearer{};
    std::string_view body{};  // POST only; the caller owns and wipes it
    // Reading stops once the body would grow past this many bytes; 0 reads none of it.
    std::size_t body_limit = kAccountReplyLimit;
};

// Why a reply's body cannot be used, although its status came.
enum class BodyFault : std::uint8_t {
    None,
    TooLarge,    // longer than the request's limit: reading stopped there
    NotUtf8,     // not well-formed UTF-8
    Unreadable,  // the connection failed or the time ran out while the body was read
};

struct HttpReply {
    long status = 0;
    // The "set-auth-token" header (its name in any case), kept only when every byte of its
    // value is a tab or 0x20..0x7E; the first one counts.
    std::optional<SecureString> auth_token;
    SecureString body;  // may hold a session token: wiped on release
    BodyFault body_fault = BodyFault::None;
};

enum class HttpError : std::uint8_t {
    NotHttps,     // the address is not an https address
    TimedOut,     // no reply within the time limit
    Unreachable,  // no connection (name, refused, proxy)
    Tls,          // the handshake or the server's certificate failed
    Failed,       // anything else on the way
};

class HttpClient {
  public:
    explicit HttpClient(std::chrono::milliseconds time_limit = std::chrono::seconds(15));

    // Safe from any thread; each request has a connection of its own. The client library keeps a
    // copy of the request's header lines in its own buffers, which it frees without wiping.
    Result<HttpReply, HttpError> send(const HttpRequest& request) const;

    std::chrono::milliseconds time_limit() const noexcept { return time_limit_; }

  private:
    std::chrono::milliseconds time_limit_;
};

}  // namespace velmir::agent
