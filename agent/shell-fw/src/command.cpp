/*
 * Decides whether a window may run a command, and carries the command's answer back to the page as
 * JSON text. A Responder is a thin handle on a shared ReplySink; resolve and reject both end in
 * answer_with, which lets one answer through and passes its text to the sink's deliver. The
 * functions at the end word the errors a page sees.
 */
#include "shell-fw/command.hpp"

#include <algorithm>

#include "base/secure_bytes.hpp"
#include "shell-fw/json_write.hpp"

namespace velmir::shell_fw {

bool CommandWindowAcl::allows(std::string_view command, std::string_view window,
                              bool own_page) const noexcept {
    if (!own_page) return false;
    for (const CommandGrant& grant : grants) {
        if (grant.command != command) continue;
        // The first grant naming the command decides; a later grant for the same command is not
        // consulted.
        return std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
    }
    return false;
}

IsolationKey::~IsolationKey() {
    secure_wipe(bytes_.data(), bytes_.size());
}

Responder::Responder(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}

void Responder::resolve(const nlohmann::json& value) const {
    sink_->answer(true, value);
}

// An ordered_json keeps its members in insertion order, where a plain json object sorts them by
// key.
void Responder::resolve_in_order(const nlohmann::ordered_json& value) const {
    sink_->answer_in_order(true, value);
}

void Responder::reject(const nlohmann::json& error) const {
    sink_->answer(false, error);
}

bool Responder::answered() const noexcept {
    return sink_->answered();
}

template <class Json>
bool ReplySink::answer_with(bool ok, const Json& payload) {
    // The exchange marks and tests in one step, so when two answers compete only the first reaches
    // deliver; the later one gets false.
    if (answered_.exchange(true)) return false;
    // The members in byte order, as they always were: {"error":...,"ok":false} or
    // {"ok":true,"value":...}. Invalid UTF-8 in a text cannot reach a page; it is replaced, never
    // a reason to lose the answer.
    deliver(ok ? json_text(R"({"ok":true,"value":)", payload, "}")
               : json_text(R"({"error":)", payload, R"(,"ok":false})"));
    return true;
}

bool ReplySink::answer(bool ok, const nlohmann::json& payload) {
    return answer_with(ok, payload);
}

bool ReplySink::answer_in_order(bool ok, const nlohmann::ordered_json& payload) {
    return answer_with(ok, payload);
}

// Sinks call this from their own destructors: deliver is virtual, and by the time the base
// destructor ran, their override would be gone. After a real answer it does nothing.
void ReplySink::answer_if_dropped() {
    answer(false, dropped_text(command_));
}

std::string not_allowed_text(std::string_view command) {
    return "command " + std::string(command) + " not allowed";
}

std::string not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string dropped_text(std::string_view command) {
    return "command " + std::string(command) + " ended without an answer";
}

std::string missing_argument_text(std::string_view command, std::string_view argument) {
    return "command " + std::string(command) + " needs the argument " + std::string(argument);
}

std::string invalid_argument_text(std::string_view command, std::string_view argument) {
    return "command " + std::string(command) + " cannot take the argument " +
           std::string(argument) + " as given";
}

}  // namespace velmir::shell_fw
