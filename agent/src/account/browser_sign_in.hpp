#pragma once
// The browser sign-in as the main window runs it: one attempt at a time owns the pending slot
// (a newer one cancels it), the page may open or copy the attempt's link or cancel it while it
// waits, and the attempt ends signed in, failed, cancelled or after five minutes.

#include <filesystem>
#include <optional>
#include <string_view>

#include "account/account_state.hpp"
#include "account/sign_in_link.hpp"
#include "app/open_in_browser.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// Takes the slot over (cancelling an older attempt), opens the loopback listener, draws the state
// and verifier, stores the link, then waits on the listener (CallbackListener::wait) with
// `account`'s clock and timing. Whatever the outcome, the slot is emptied if it is still this
// attempt's, and the listener closed; the state, verifier and link are wiped. The session is not
// touched: the caller stores what comes back.
Result<DashboardSignIn, engine_client::CommandError> sign_in_in_browser(
    AccountState& account, const GatewayConfig& gateway, std::string_view provider,
    const RandomIdSource& random_id = engine_client::random_base64url_id);

// A copy of the waiting attempt's link; none before it is stored or when no attempt waits.
std::optional<SecureString> pending_sign_in_link(AccountState& account);

// Opens the waiting attempt's link in the browser without ever naming it to another program:
// `opener` gets the path of a PrivateLinkPage, written into `folder` (the run's folder) at the
// first open, used again by later ones and removed when the attempt ends. False when no link
// waits (or its attempt ended meanwhile); "bad_settings" for a link check_social_link refuses;
// "internal" without a folder, or when the page cannot be written or `opener` fails.
Result<bool, engine_client::CommandError> open_pending_sign_in(
    AccountState& account, const std::optional<std::filesystem::path>& folder,
    const app::BrowserOpener& opener);

// Tells the waiting attempt, if any, to end with "cancelled".
void cancel_browser_sign_in(AccountState& account);

}  // namespace velmir::agent::account
