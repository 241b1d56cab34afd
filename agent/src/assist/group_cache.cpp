/*
 * Keeps one account's groups and decides when to fetch them again. refresh_user() settles which
 * account counts, reload_if_stale() or load() starts a job for it, and take() must receive the
 * result, because a started load stays marked as running until then. Each result names the account
 * it was asked for, so one that arrives after a switch is not stored for the wrong user.
 */
#include "assist/group_cache.hpp"

#include <utility>

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

constexpr auto kStaleAfter = 300s;
constexpr auto kTickLoadSpacing = 30s;

}  // namespace

GroupCache::GroupCache(std::shared_ptr<AssistCores> cores, JobRunner& jobs,
                       std::function<Clock::time_point()> now)
    : cores_(std::move(cores)), jobs_(jobs), now_(std::move(now)) {}

std::optional<std::string> GroupCache::refresh_user() {
    if (!cores_) return std::nullopt;
    account::CurrentUser current = cores_->current_user();
    switch (current.state) {
        case account::CurrentUser::State::Busy:
            return session_user_;
        case account::CurrentUser::State::None:
            session_user_.reset();
            forget();
            return std::nullopt;
        case account::CurrentUser::State::SignedIn:
            if (!session_user_ || *session_user_ != current.user_id) forget();
            session_user_ = std::move(current.user_id);
            return session_user_;
    }
    return std::nullopt;
}

// Clearing the request time lets a new account load without waiting out the spacing.
// `load_in_flight_` stays, since a running job still reports back.
void GroupCache::forget() {
    loaded_.reset();
    last_load_request_.reset();
    last_group_.reset();
}

// True also means nothing was due. With groups loaded at 0 s, a call at 300 s still finds them
// fresh and one at 301 s starts a load; if that fails, calls are held back until 331 s.
bool GroupCache::reload_if_stale() {
    if (!session_user_) return true;
    const auto now = now_();
    const bool stale =
        !loaded_ || loaded_->user_id != *session_user_ || now - loaded_->loaded_at > kStaleAfter;
    if (!stale) return true;
    if (last_load_request_ && now - *last_load_request_ < kTickLoadSpacing) return true;
    if (load_in_flight_) return true;
    return load(*session_user_);
}

bool GroupCache::load(const std::string& user_id) {
    load_in_flight_ = true;
    last_load_request_ = now_();
    // A load that never ran must not keep every later load away.
    if (!jobs_.start(job::LoadGroups{user_id})) load_in_flight_ = false;
    return load_in_flight_;
}

GroupsArrival GroupCache::take(result::Groups groups) {
    load_in_flight_ = false;
    // The account may have changed while the load ran, with no tick between: the result belongs
    // to the account it was asked for.
    const std::optional<std::string> user = refresh_user();
    // With nobody signed in this check passes, so a failed load still reports its error and only a
    // successful one ends as SignedOut.
    if (user && groups.user_id != *user) return arrival::OtherAccount{*user};
    if (!groups.outcome) {
        const CommandError& error = groups.outcome.error();
        // Only a missing login drops the groups held; after other errors the old ones stay usable.
        if (error.code == engine_client::AgentErrorCode::not_signed_in ||
            error.code == ipc_proto::ErrorCode::login_required)
            loaded_.reset();
        return arrival::Failed{error};
    }
    if (!user) return arrival::SignedOut{};
    std::vector<AssistProject>& projects = *groups.outcome;
    // Compared before `loaded_` is overwritten, or no change would ever show.
    const bool changed = !loaded_ || loaded_->projects != projects;
    loaded_ = LoadedGroups{groups.user_id, projects, now_()};
    return arrival::Loaded{std::move(projects), changed};
}

// The pointer leads into `loaded_`, so it must not be kept across a later refresh_user() or
// take().
const LoadedGroups* GroupCache::usable_for(const std::string& user_id) const {
    if (!loaded_ || loaded_->user_id != user_id || !any_usable(loaded_->projects)) return nullptr;
    return &*loaded_;
}

std::optional<std::string> GroupCache::name_of(const std::string& group_id) const {
    if (!loaded_) return std::nullopt;
    for (const AssistProject& project : loaded_->projects) {
        for (const AssistGroup& known : project.groups) {
            if (known.id == group_id) return known.name;
        }
    }
    return std::nullopt;
}

}  // namespace velmir::agent::assist
