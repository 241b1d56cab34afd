// The bodies of the app's commands.
#include "commands/app.hpp"

#include "app/app_info.hpp"
#include "commands/command_call.hpp"
#include "diagnose/diagnose_job.hpp"
#include "diagnose/manifest_folders.hpp"
#include "platform/program_location.hpp"
#include "text_checks.hpp"

namespace velmir::agent::commands {
namespace {

// The configured link of that exact name; none for another name or a link not set.
const std::optional<std::string>* link_named(const AppLinks& links, std::string_view name) {
    // Points at the field itself, so a known name whose link is not set gives a non-null pointer
    // to an empty optional; null means the name is unknown.
    if (name == "sign_up") return &links.sign_up;
    if (name == "forgot_password") return &links.forgot_password;
    if (name == "terms") return &links.terms;
    if (name == "privacy") return &links.privacy;
    return nullptr;
}

}  // namespace

CommandReply app_info_command(CommandCall& call) {
    return app::app_info_reply(call.state().info);
}

CommandReply diagnose_command(CommandCall& call) {
    const AppState& state = call.state();
    // The engine client is passed by address, so it stays the one owned by the app state.
    return diagnose::diagnose_reply({.engine = &state.engine_client,
                                     .development = state.info.engine == "development",
                                     .program_folder = platform::own_program_folder(),
                                     .manifest_folders = diagnose::manifest_folders_of_user(),
                                     .events = state.diagnose_events});
}

CommandReply open_link_command(CommandCall& call) {
    const AppState& state = call.state();
    const auto* link = link_named(state.app_links, call.text(0));
    // Both kinds of nothing end here: an unknown name such as "help" gives null, while "terms"
    // without a configured link gives an empty optional. The null test must come first, as the
    // second dereferences the pointer.
    if (link == nullptr || !link->has_value()) {
        return engine_client::command_error(engine_client::AgentErrorCode::not_configured);
    }
    // The page sends only a name, so a link that fails this check is reported as a fault of the
    // settings, not of the input, and the browser is not opened.
    if (!check_https_url(**link))
        return engine_client::command_error(engine_client::AgentErrorCode::bad_settings);
    if (auto opened = state.open_browser(**link); !opened) return opened.error();
    return ReplyJson(nullptr);
}

}  // namespace velmir::agent::commands
