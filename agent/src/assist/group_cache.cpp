// The worker's side of the jobs: starting them, taking their results by generation, and the
// group cache with the rules for when it is loaded again.
#include <utility>

#include "assist/assist_worker.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

constexpr auto kStaleAfter = 300s;
constexpr auto kTickLoadSpacing = 30s;

bool same_projects(const std::vector<AssistProject>& a, const std::vector<AssistProject>& b) {
    return a == b;
}

}  // namespace

void AssistWorker::spawn_job(AssistJob job) {
    const bool load = std::holds_alternative<job::LoadGroups>(job);
    auto started =
        deps_.start_job([job = std::move(job), cores = deps_.cores, back = job_return_]() mutable {
            run_assist_job(std::move(job), *cores, *back);
        });
    if (started || !load) return;
    // A load that never ran must not keep every later load away, nor leave a flow waiting.
    load_in_flight_ = false;
    if (std::holds_alternative<flow::WaitingForGroups>(flow_)) {
        show_notice(
            false, "Couldn't load your groups",
            std::string(engine_client::command_error_message(ipc_proto::ErrorCode::internal)));
    }
}

std::optional<std::string> AssistWorker::refresh_session_user() {
    if (!deps_.cores) return std::nullopt;
    CurrentUser current = deps_.cores->current_user();
    switch (current.state) {
        case CurrentUser::State::Busy:
            return session_user_;
        case CurrentUser::State::None:
            session_user_.reset();
            cache_.reset();
            last_load_request_.reset();
            last_group_.reset();
            return std::nullopt;
        case CurrentUser::State::SignedIn:
            if (!session_user_ || *session_user_ != current.user_id) {
                cache_.reset();
                last_load_request_.reset();
                last_group_.reset();
            }
            session_user_ = std::move(current.user_id);
            return session_user_;
    }
    return std::nullopt;
}

void AssistWorker::reload_groups_if_stale() {
    if (!session_user_) return;
    const auto now = deps_.now();
    const bool stale =
        !cache_ || cache_->user_id != *session_user_ || now - cache_->loaded_at > kStaleAfter;
    if (!stale) return;
    if (last_load_request_ && now - *last_load_request_ < kTickLoadSpacing) return;
    if (load_in_flight_) return;
    start_group_load(*session_user_);
}

void AssistWorker::start_group_load(const std::string& user_id) {
    load_in_flight_ = true;
    last_load_request_ = deps_.now();
    spawn_job(job::LoadGroups{user_id});
}

void AssistWorker::handle_result(AssistJobResult outcome) {
    if (auto* groups = std::get_if<result::Groups>(&outcome); groups != nullptr) {
        load_in_flight_ = false;
        // The account may have changed while the load ran, with no tick between: the result
        // belongs to the account it was asked for, and a flow waits for the current one's.
        const std::optional<std::string> user = refresh_session_user();
        if (user && groups->user_id != *user) {
            if (std::holds_alternative<flow::WaitingForGroups>(flow_)) start_group_load(*user);
            return;
        }
        if (!groups->outcome) {
            const CommandError& error = groups->outcome.error();
            if (error.code == engine_client::AgentErrorCode::not_signed_in ||
                error.code == ipc_proto::ErrorCode::login_required)
                cache_.reset();
            if (std::holds_alternative<flow::WaitingForGroups>(flow_))
                show_notice(false, "Couldn't load your groups", std::string(error.message()));
            return;
        }
        if (!user) return;
        std::vector<AssistProject>& projects = *groups->outcome;
        const bool changed = !cache_ || !same_projects(cache_->projects, projects);
        cache_ = GroupCache{groups->user_id, projects, deps_.now()};
        if (auto* waiting = std::get_if<flow::WaitingForGroups>(&flow_); waiting != nullptr) {
            if (any_usable(projects)) {
                FlowText from = std::move(waiting->from);
                flow_ = flow::Picking{std::move(from)};
                show_view(view::Picker{std::move(projects), last_group_}, true);
            } else {
                show_notice(false, "Couldn't encrypt",
                            "This device isn't approved for any of your groups yet. Ask your "
                            "group admins to approve it.");
            }
        } else if (std::holds_alternative<flow::Picking>(flow_) && changed) {
            deps_.board->publish(view::Picker{std::move(projects), last_group_});
        }
        return;
    }
    if (auto* encrypted = std::get_if<result::Encrypted>(&outcome); encrypted != nullptr) {
        if (encrypted->generation != generation_) return;
        FlowState taken = std::exchange(flow_, flow::Idle{});
        auto* encrypting = std::get_if<flow::Encrypting>(&taken);
        if (encrypting == nullptr) return;
        if (!encrypted->outcome) {
            show_notice(false, "Couldn't encrypt",
                        std::string(encrypted->outcome.error().message()));
            return;
        }
        paste_encrypted_token(std::move(encrypting->from), *encrypted->outcome);
        return;
    }
    auto& decrypted = std::get<result::Decrypted>(outcome);
    if (decrypted.generation != generation_ || !std::holds_alternative<flow::Decrypting>(flow_))
        return;
    if (!decrypted.outcome) {
        show_notice(false, "Couldn't decrypt", std::string(decrypted.outcome.error().message()));
        return;
    }
    show_decrypted_card(std::move(*decrypted.outcome));
}

}  // namespace velmir::agent::assist
