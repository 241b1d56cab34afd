// The bodies of the text commands: the cores, then the argument that held the plaintext wiped
// before the answer goes.
#include "commands/text.hpp"

#include <utility>

#include "base/secure_bytes.hpp"
#include "commands/command_call.hpp"
#include "text/text_cores.hpp"

namespace velmir::agent::commands {

CommandReply encrypt_text_command(CommandCall& call) {
    std::string& text = call.text(0);
    AppState& state = call.state();
    auto reply = text::encrypt_text_for_group(state.engine_client, state.account.session, text,
                                              call.text(1));
    secure_wipe(text.data(), text.capacity());
    if (!reply) return reply.error();
    return text::encrypt_text_reply_json(std::move(*reply));
}

CommandReply decrypt_text_command(CommandCall& call) {
    AppState& state = call.state();
    auto reply = text::decrypt_token_text(state.engine_client, state.account.session, call.text(0));
    if (!reply) return reply.error();
    return text::decrypt_text_reply_json(*reply);
}

}  // namespace velmir::agent::commands
