#pragma once
// The browser sign-in's link to the dashboard's start page, and the one-time values it carries:
// a random state that the callback must bring back, and the PKCE challenge (S256) of a random
// verifier that never leaves the agent except in the token exchange.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"
#include "engine_client/ids.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// 32 fresh random bytes as 43 base64url characters, or "internal" when the generator fails; the
// engine client's routine, unless a test draws its own.
using RandomIdSource = std::function<Result<std::string, engine_client::CommandError>()>;

struct SignInSecrets {
    SecureString state;
    SecureString verifier;
    std::string challenge;  // public: it is part of the link
};

// The state and the verifier drawn from `random_id`, in that order, and the verifier's
// challenge; "internal" when a draw fails.
Result<SignInSecrets, engine_client::CommandError> make_sign_in_secrets(
    const RandomIdSource& random_id = engine_client::random_base64url_id);

// base64url, without "=", of the SHA-256 digest of the verifier's characters.
std::string pkce_challenge(std::string_view verifier);

// The dashboard's base address and start path, then "?provider=", "&port=", "&state=",
// "&challenge=" and "&challenge_method=S256".
SecureString social_start_url(const GatewayConfig& gateway, std::string_view provider,
                              std::uint16_t port, std::string_view state,
                              std::string_view challenge);

// A link the agent may store and open: an https address (check_https_url) before its first "?",
// and after it a non-empty query of A-Z a-z 0-9 "&" "-" "=" "_" only.
bool check_social_link(std::string_view link) noexcept;

}  // namespace velmir::agent::account
