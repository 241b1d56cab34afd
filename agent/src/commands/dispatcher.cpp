#include "commands.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "ipc-pipe/engine_calls.hpp"
#include "shell-fw/command.hpp"

namespace velmir::agent {
namespace {

using R = CommandRuns;

constexpr std::array<CommandRoute, kCommandCount> kRoutes{{
    {"app_info", R::Job, ""},
    {"open_link", R::Job, ""},
    {"session_info", R::Job, ""},
    {"logout", R::Job, ""},
    {"login", R::Job, ""},
    {"social_login", R::Job, ""},
    {"social_open", R::Job, ""},
    {"social_link", R::Job, ""},
    {"social_cancel", R::Job, ""},
    {"get_status", R::Job, ""},
    {"create_identity", R::Job, ""},
    {"register_device", R::Job, ""},
    {"reset_identity", R::Job, ""},
    {"encrypt_text", R::Job, ""},
    {"decrypt_text", R::Job, ""},
    {"workspace", R::Job, ""},
    {"diagnose", R::Job, ""},
    {"file_run", R::Job, ""},
    {"file_progress", R::Dispatcher, ""},
    {"file_cancel", R::Dispatcher, ""},
    {"file_reveal", R::Dispatcher, ""},
    {"file_browse", R::Job, "main|tools"},
    {"file_dropped", R::Dispatcher, ""},
    {"assist_wait", R::Job, "assist"},
    {"assist_action", R::Task, "assist"},
    {"assist_prefs", R::Task, "main"},
    {"assist_set", R::Job, "main"},
    {"assist_unblock", R::Task, "main"},
    {"dock_wait", R::Job, "dock"},
    {"dock_action", R::Task, "dock"},
    {"tools_action", R::Task, "tools"},
}};

bool is_own_window(std::string_view own, std::string_view window) {
    if (own.empty()) return true;
    if (own == "main|tools") return window == "main" || window == "tools";
    return own == window;
}

using Reply = Result<nlohmann::json, ipc_pipe::CommandError>;

void answer(const shell_fw::Responder& responder, Reply reply) {
    if (reply)
        responder.resolve(*reply);
    else
        responder.reject(ipc_pipe::command_error_json(std::move(reply.error())));
}

// The bodies this agent has; none for the others.
std::function<Reply(AppState&)> body_of(std::string_view name) {
    if (name == "app_info")
        return [](AppState& state) -> Reply { return app_info_reply(state.info); };
    if (name == "get_status") {
        return [](AppState& state) -> Reply {
            return ipc_pipe::call_engine(state.engine_client, "get_status",
                                         nlohmann::json::object());
        };
    }
    if (name == "social_link") {
        return [](AppState& state) -> Reply {
            return state.social_slot.with([](const std::optional<PendingSocialSignIn>& pending) {
                if (!pending) return nlohmann::json(nullptr);
                const auto& link = pending->link;
                return nlohmann::json(
                    std::string(reinterpret_cast<const char*>(link.data()), link.size()));
            });
        };
    }
    if (name == "file_progress")
        return [](AppState& state) -> Reply { return file_progress_reply(state.file_job); };
    if (name == "file_cancel") {
        return [](AppState& state) -> Reply {
            state.file_job.cancel.store(true);
            return nlohmann::json(nullptr);
        };
    }
    return {};
}

}  // namespace

const CommandRoute* find_command(std::string_view name) noexcept {
    const auto it = std::find_if(kRoutes.begin(), kRoutes.end(),
                                 [name](const CommandRoute& route) { return route.name == name; });
    return it == kRoutes.end() ? nullptr : &*it;
}

nlohmann::json app_info_reply(const AppInfo& info) {
    const auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return {
        {"agent_version", info.agent_version},
        {"build", info.build},
        {"dashboard_url", optional_text(info.dashboard_url)},
        {"links", info.links},
        {"social", info.social},
        {"computer_name", optional_text(info.computer_name)},
        {"engine", info.engine},
        {"settings_ok", info.settings_ok},
        {"open_diagnose", info.open_diagnose},
    };
}

nlohmann::json file_progress_reply(const FileJobState& job) {
    return {
        {"running", job.running.load()}, {"done", job.done.load()}, {"total", job.total.load()}};
}

bool dispatch_command(const shell_fw::AppHandle& app, const shell_fw::CommandRequest& request,
                      const shell_fw::Responder& responder) {
    const CommandRoute* route = find_command(request.command);
    if (route == nullptr) return false;
    if (!is_own_window(route->own_window, request.window)) {
        responder.reject(
            ipc_pipe::command_error_json(ipc_pipe::command_error_from_code("bad_input")));
        return true;
    }
    auto body = body_of(route->name);
    if (!body) {
        responder.reject(shell_fw::not_found_text(route->name));
        return true;
    }
    std::shared_ptr<AppState> state = app.state<AppState>();
    if (route->runs == CommandRuns::Dispatcher) {
        answer(responder, body(*state));
        return true;
    }
    // A job the pool drops unanswered leaves the responder to the framework's refusal.
    app.spawn_blocking([state = std::move(state), body = std::move(body), responder] {
        answer(responder, body(*state));
    });
    return true;
}

}  // namespace velmir::agent
