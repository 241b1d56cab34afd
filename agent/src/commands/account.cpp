// The bodies of the account's commands.
#include "commands/account.hpp"

#include "commands/command_call.hpp"

namespace velmir::agent {

CommandReply social_link_command(CommandCall& call) {
    return call.state().account.social.with([](const std::optional<PendingSocialSignIn>& pending) {
        if (!pending) return nlohmann::json(nullptr);
        const auto& link = pending->link;
        return nlohmann::json(std::string(reinterpret_cast<const char*>(link.data()), link.size()));
    });
}

}  // namespace velmir::agent
