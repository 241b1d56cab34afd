// The bodies of the text commands: the cores, then the argument that held the plaintext wiped
// before the answer goes.
#include "commands/text.hpp"

#include <utility>

#include "base/secure_bytes.hpp"
#include "commands/command_call.hpp"
#include "text/text_cores.hpp"

namespace velmir::agent {

CommandReply encrypt_text_command(CommandCall& call) {
    std::string& text = call.text(0);
    auto reply = encrypt_text_for_group(call.state(), text, call.text(1));
    secure_wipe(text.data(), text.capacity());
    if (!reply) return reply.error();
    return encrypt_text_reply_json(std::move(*reply));
}

CommandReply decrypt_text_command(CommandCall& call) {
    auto reply = decrypt_token_text(call.state(), call.text(0));
    if (!reply) return reply.error();
    return decrypt_text_reply_json(*reply);
}

}  // namespace velmir::agent
