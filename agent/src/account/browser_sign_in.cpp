#include "account/browser_sign_in.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "account/token_exchange.hpp"

namespace velmir::agent::account {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Empties the slot at the attempt's end, unless a newer attempt owns it by then.
class SlotRelease {
  public:
    SlotRelease(AccountState& account, Flag flag) : account_(account), flag_(std::move(flag)) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() {
        // Its page is removed from disk after the lock has gone.
        static_cast<void>(account_.social.with([this](std::optional<PendingSocialSignIn>& pending) {
            std::optional<PendingSocialSignIn> taken;
            if (pending && pending->cancel == flag_) taken = std::exchange(pending, {});
            return taken;
        }));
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
    // The older attempt's link is wiped as it goes, and its page removed, after the lock.
    static_cast<void>(account.social.with([&](std::optional<PendingSocialSignIn>& pending) {
        if (pending && pending->cancel) pending->cancel->store(true);
        return std::exchange(pending, PendingSocialSignIn{{}, flag, std::nullopt});
    }));
    const SlotRelease release(account, flag);

    auto listener = CallbackListener::open();
    if (!listener) return listener.error();
    auto secrets = make_sign_in_secrets(random_id);
    if (!secrets) return secrets.error();
    const SecureString link =
        social_start_url(gateway, provider, listener->port(), secrets->state, secrets->challenge);
    if (!check_social_link(link))
        return engine_client::command_error(engine_client::AgentErrorCode::bad_settings);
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

Result<bool, engine_client::CommandError> open_pending_sign_in(
    AccountState& account, const std::optional<std::filesystem::path>& folder,
    const app::BrowserOpener& opener) {
    // What the slot holds now: its attempt, a copy of its link, the page of an earlier open.
    struct Waiting {
        Flag flag;
        SecureString link;
        std::string page;
    };
    const auto waiting = account.social.with([](std::optional<PendingSocialSignIn>& pending) {
        std::optional<Waiting> out;
        if (!pending || pending->link.empty()) return out;
        out = Waiting{
            pending->cancel,
            SecureString(reinterpret_cast<const char*>(pending->link.data()), pending->link.size()),
            pending->page ? pending->page->path() : std::string()};
        return out;
    });
    if (!waiting) return false;
    if (!check_social_link(waiting->link)) {
        return engine_client::command_error(engine_client::AgentErrorCode::bad_settings);
    }
    std::string page = waiting->page;
    if (page.empty()) {
        // Written without the lock: the page, the copy and the cancel of the same attempt do not
        // wait on the disk.
        if (!folder) return engine_client::command_error(ipc_proto::ErrorCode::internal);
        auto written = app::PrivateLinkPage::write(*folder, waiting->link);
        if (!written) return written.error();
        // Kept only while its attempt still waits; the page of another open that came first is
        // used instead, and this one goes as `written` does.
        const bool kept = account.social.with([&](std::optional<PendingSocialSignIn>& pending) {
            if (!pending || pending->cancel != waiting->flag) return false;
            if (!pending->page) pending->page.emplace(std::move(*written));
            page = pending->page->path();
            return true;
        });
        if (!kept) return false;
    }
    if (auto opened = opener(page); !opened) return opened.error();
    return true;
}

void cancel_browser_sign_in(AccountState& account) {
    account.social.with([](std::optional<PendingSocialSignIn>& pending) {
        if (pending && pending->cancel) pending->cancel->store(true);
    });
}

}  // namespace velmir::agent::account
