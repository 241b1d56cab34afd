/*
 * Turns a page's call into one run of a command's body. The call is matched by name, its arguments
 * are read into a CommandCall, the calling window is compared where the entry asks for it, and the
 * body then runs at once or as a job on the framework's pool. The permission table is built at
 * compile time from the same entries, so a change to an entry's windows reaches both.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/secure_bytes.hpp"
#include "commands/command_call.hpp"
#include "commands/command_job.hpp"

namespace velmir::agent::commands {
namespace {

// The labels of each window set, so that the permission table's grants can point into them.
struct WindowLabels {
    std::array<std::string_view, kAgentWindows.size()> labels{};
    std::size_t count = 0;
};

// Indexed by WindowSet::bits(), with a row for every possible set: bits 0b101 give the labels of
// windows 0 and 2 and a count of 2. The set's bit is the window's enum value, so kAgentWindows
// must list the windows in enum order.
constexpr std::array<WindowLabels, 1U << kAgentWindows.size()> kLabelsBySet = [] {
    std::array<WindowLabels, 1U << kAgentWindows.size()> all{};
    for (std::size_t bits = 0; bits < all.size(); ++bits) {
        for (std::size_t index = 0; index < kAgentWindows.size(); ++index) {
            if ((bits >> index) & 1U) {
                all[bits].labels[all[bits].count++] = window_label(kAgentWindows[index]);
            }
        }
    }
    return all;
}();

constexpr std::array<shell_fw::CommandGrant, kCommandCount> kGrants = [] {
    std::array<shell_fw::CommandGrant, kCommandCount> grants{};
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        // Must stay a reference: the grant's span points into this static row, and a local copy
        // would be gone before the grant is used.
        const WindowLabels& windows = kLabelsBySet[kCommands[i].windows.bits()];
        grants[i] = {kCommands[i].name, std::span(windows.labels.data(), windows.count)};
    }
    return grants;
}();

void refuse_bad_input(const shell_fw::Responder& responder) {
    responder.reject(engine_client::command_error_json(
        engine_client::command_error(engine_client::AgentErrorCode::bad_input)));
}

// Reads the call's named arguments in the entry's order into `call`; at the first that fails, the
// framework's refusal naming it, and false. Members the command does not name are not looked at.
bool read_arguments(const CommandEntry& entry, const nlohmann::json& payload, CommandCall& call,
                    const shell_fw::Responder& responder) {
    for (std::size_t index = 0; index < entry.args.size(); ++index) {
        const ArgSpec& spec = entry.args[index];
        // A payload that is no object counts as one without members, so a required argument is
        // refused as missing.
        const auto member = payload.is_object() ? payload.find(spec.name) : payload.end();
        const bool absent = member == payload.end() || member->is_null();
        // A null for an optional argument leaves it empty. A null for a required one passes on and
        // is refused below as invalid, because its member does exist.
        if (absent && !spec.required) continue;
        if (member == payload.end()) {
            responder.reject(shell_fw::missing_argument_text(entry.name, spec.name));
            return false;
        }
        if (!member->is_string()) {
            responder.reject(shell_fw::invalid_argument_text(entry.name, spec.name));
            return false;
        }
        call.arg(index) = member->get<std::string>();
    }
    return true;
}

const CommandEntry* find_in(std::span<const CommandEntry> table, std::string_view name) noexcept {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [name](const CommandEntry& entry) { return entry.name == name; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

CommandCall::~CommandCall() {
    for (std::optional<std::string>& arg : args_) {
        // A moved-from optional still holds its string, so what a move left in a short string's
        // own buffer is wiped too.
        if (arg) secure_wipe(arg->data(), arg->capacity());
    }
}

const CommandEntry* find_command(std::string_view name) noexcept {
    return find_in(kCommands, name);
}

shell_fw::CommandWindowAcl command_window_acl() {
    return shell_fw::CommandWindowAcl{kGrants};
}

bool dispatch_command(const shell_fw::AppHandle& app, const shell_fw::CommandRequest& request,
                      const shell_fw::Responder& responder) {
    return dispatch_from(kCommands, app, request, responder);
}

bool dispatch_from(std::span<const CommandEntry> table, const shell_fw::AppHandle& app,
                   const shell_fw::CommandRequest& request, const shell_fw::Responder& responder) {
    const CommandEntry* entry = find_in(table, request.command);
    if (entry == nullptr) return false;
    // Worked out here but applied after the arguments are read, so another window that sends a
    // malformed argument gets the argument's refusal.
    const bool own_window = !entry->checks_window || entry->windows.contains(request.window);
    if (entry->body == nullptr) {
        if (own_window)
            responder.reject(shell_fw::not_found_text(entry->name));
        else
            refuse_bad_input(responder);
        return true;
    }
    CommandCall call(app, request.window, app.state<AppState>());
    if (!read_arguments(*entry, request.args, call, responder)) return true;
    if (!own_window) {
        refuse_bad_input(responder);
        return true;
    }
    if (entry->runs == CommandRuns::Inline) {
        answer_call(responder, entry->body(call));
        return true;
    }
    // The job takes over `call` and copies the body's pointer, not the entry, so `table` need not
    // outlive this function.
    app.spawn_blocking(command_job(std::move(call), entry->body, responder));
    return true;
}

}  // namespace velmir::agent::commands
