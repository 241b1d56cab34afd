#pragma once
// The signed-in account's groups as the worker last loaded them, the group last picked, and the
// rules for when they are loaded again. Loads run as jobs; a change of account drops them all.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assist/assist_jobs.hpp"
#include "assist/job_runner.hpp"
#include "assist/worker_deps.hpp"

namespace velmir::agent::assist {

struct LoadedGroups {
    std::string user_id;
    std::vector<AssistProject> projects;
    Clock::time_point loaded_at;
};

// What a finished load brought.
namespace arrival {
// Asked for an account that is no longer the one signed in.
struct OtherAccount {
    std::string user_id;  // the one signed in now
};
struct Failed {
    CommandError error;
};
// Nobody is signed in any more.
struct SignedOut {};
struct Loaded {
    std::vector<AssistProject> projects;
    bool changed = false;  // other than the ones held before
};
}  // namespace arrival
using GroupsArrival =
    std::variant<arrival::OtherAccount, arrival::Failed, arrival::SignedOut, arrival::Loaded>;

class GroupCache {
  public:
    GroupCache(std::shared_ptr<AssistCores> cores, JobRunner& jobs,
               std::function<Clock::time_point()> now);

    // The account signed in now; a busy session keeps the last one known.
    std::optional<std::string> refresh_user();

    // Starts a load when the groups held are missing, another account's or old, unless one runs
    // or was asked for a moment ago. False only when a load was due and its thread never started.
    bool reload_if_stale();
    // Starts a load for the account whatever the groups held; false when its thread never started.
    bool load(const std::string& user_id);
    // Takes a finished load's result into the cache.
    GroupsArrival take(result::Groups groups);

    const std::optional<LoadedGroups>& loaded() const noexcept { return loaded_; }
    bool load_in_flight() const noexcept { return load_in_flight_; }
    // The account's usable groups, when they are held.
    const LoadedGroups* usable_for(const std::string& user_id) const;
    std::optional<std::string> name_of(const std::string& group_id) const;

    const std::optional<std::string>& last_group() const noexcept { return last_group_; }
    void set_last_group(std::string group_id) { last_group_ = std::move(group_id); }

  private:
    void forget();

    std::shared_ptr<AssistCores> cores_;
    JobRunner& jobs_;
    std::function<Clock::time_point()> now_;
    std::optional<std::string> session_user_;
    std::optional<LoadedGroups> loaded_;
    std::optional<std::string> last_group_;
    std::optional<Clock::time_point> last_load_request_;
    bool load_in_flight_ = false;
};

}  // namespace velmir::agent::assist
