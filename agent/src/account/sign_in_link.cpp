/*
 * Draws the one-time values of a browser sign-in, builds the start link from them and tests links.
 * The verifier goes into the link only as its hash, while the state goes in as it is.
 * social_start_url does not run check_social_link itself, so testing the link is a separate step
 * for the caller.
 */
#include "account/sign_in_link.hpp"

#include <algorithm>

#include "base/base64url.hpp"
#include "base/sha256.hpp"
#include "text_checks.hpp"

namespace velmir::agent::account {
namespace {

Result<SecureString, engine_client::CommandError> draw(const RandomIdSource& random_id) {
    auto id = random_id();
    if (!id) return id.error();
    SecureString kept(*id);
    // A plain string does not clear its memory when freed, so the drawn characters are wiped once
    // the secure copy exists.
    secure_wipe(id->data(), id->size());
    return kept;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
    // The hash covers the verifier's characters as sent, not the random bytes they encode.
    const auto digest =
        sha256(ByteView(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
    return crypto_base64url_encode(digest);
}

Result<SignInSecrets, engine_client::CommandError> make_sign_in_secrets(
    const RandomIdSource& random_id) {
    auto state = draw(random_id);
    if (!state) return state.error();
    auto verifier = draw(random_id);
    if (!verifier) return verifier.error();
    std::string challenge = pkce_challenge(*verifier);
    return SignInSecrets{std::move(*state), std::move(*verifier), std::move(challenge)};
}

SecureString social_start_url(const GatewayConfig& gateway, std::string_view provider,
                              std::uint16_t port, std::string_view state,
                              std::string_view challenge) {
    SecureString link;
    // Nothing is percent-encoded here, so each value must already consist of characters a query
    // can carry; base64url text does.
    link.append(gateway.base_url)
        .append(gateway.social_start_path)
        .append("?provider=")
        .append(provider)
        .append("&port=")
        .append(std::to_string(port))
        .append("&state=")
        .append(state)
        .append("&challenge=")
        .append(challenge)
        .append("&challenge_method=S256");
    return link;
}

bool check_social_link(std::string_view link) noexcept {
    // Cutting at the first "?" leaves a second one in the query, where it is refused, as is "%".
    const auto question = link.find('?');
    if (question == std::string_view::npos || !check_https_url(link.substr(0, question))) {
        return false;
    }
    const std::string_view query = link.substr(question + 1);
    return !query.empty() && std::all_of(query.begin(), query.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '&' || c == '-' || c == '=' || c == '_';
    });
}

}  // namespace velmir::agent::account
