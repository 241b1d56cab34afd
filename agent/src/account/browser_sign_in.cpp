#include "account/browser_sign_in.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "account/token_exchange.hpp"

namespace velmir::agent {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Empties the slot at the attempt's end, unless a newer attempt owns it by then.
class SlotRelease {
  public:
    SlotRelease(AccountState& account, Flag flag) : account_(account), flag_(std::move(flag)) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() {
        account_.social.with([this](std::optional<PendingSocialSignIn>& pending) {
            if (pending && pending->cancel == flag_) pending.reset();
        });
    }

  private:
    AccountState& account_;
    Flag flag_;
};

void store_link(AccountState& account, const Flag& flag, std::string_view link) {
    account.social.with([&](std::optional<PendingSocialSignIn>& pending) {
        if (pending && pending->cancel == flag) pending->link.assign(link.begin(), link.end());
    });
}

}  // namespace

Result<DashboardSignIn, engine_client::CommandError> sign_in_in_browser(
    AccountState& account, const GatewayConfig& gateway, std::string_view provider,
    const RandomIdSource& random_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    account.social.with([&](std::optional<PendingSocialSignIn>& pending) {
        if (pending && pending->cancel) pending->cancel->store(true);
        // The older attempt's link is wiped as it goes.
        pending = PendingSocialSignIn{{}, flag, std::nullopt};
    });
    const SlotRelease release(account, flag);

    auto listener = CallbackListener::open();
    if (!listener) return listener.error();
    auto secrets = make_sign_in_secrets(random_id);
    if (!secrets) return secrets.error();
    const SecureString link =
        social_start_url(gateway, provider, listener->port(), secrets->state, secrets->challenge);
    if (!check_social_link(link)) return engine_client::command_error_from_code("bad_settings");
    store_link(account, flag, link);

    return listener->wait(
        secrets->state, *flag,
        [&](std::string_view code) {
            return exchange_one_time_token(gateway, code, secrets->verifier);
        },
        *account.clock, account.social_timing);
}

std::optional<SecureString> pending_sign_in_link(AccountState& account) {
    return account.social.with(
        [](std::optional<PendingSocialSignIn>& pending) -> std::optional<SecureString> {
            if (!pending || pending->link.empty()) return std::nullopt;
            return SecureString(reinterpret_cast<const char*>(pending->link.data()),
                                pending->link.size());
        });
}

Result<bool, engine_client::CommandError> open_pending_sign_in(AccountState& account,
                                                               const BrowserOpener& opener) {
    auto page =
        account.social.with([](std::optional<PendingSocialSignIn>& pending)
                                -> Result<std::optional<std::string>, engine_client::CommandError> {
            if (!pending || pending->link.empty()) return std::optional<std::string>();
            const std::string_view link(reinterpret_cast<const char*>(pending->link.data()),
                                        pending->link.size());
            if (!check_social_link(link)) {
                return engine_client::command_error_from_code("bad_settings");
            }
            if (!pending->page) {
                auto written = PrivateLinkPage::write(link);
                if (!written) return written.error();
                pending->page.emplace(std::move(*written));
            }
            return std::optional(pending->page->path());
        });
    if (!page) return page.error();
    if (!*page) return false;
    if (auto opened = opener(**page); !opened) return opened.error();
    return true;
}

void cancel_browser_sign_in(AccountState& account) {
    account.social.with([](std::optional<PendingSocialSignIn>& pending) {
        if (pending && pending->cancel) pending->cancel->store(true);
    });
}

}  // namespace velmir::agent
