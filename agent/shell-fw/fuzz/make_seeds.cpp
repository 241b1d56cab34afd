// Seeds for the page message and call request targets: a call sealed the way the isolation frame
// seals it, under the targets' own key and key text, posted and sent as a request body, and a file
// drop.
#include <string>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "call_request.hpp"
#include "page_message.hpp"
#include "seed_writer.hpp"

int main(int argc, char** argv) {
    using velmir::fuzz::SeedWriter;
    const SeedWriter out(argc, argv);
    const std::array<std::uint8_t, 32> key_bytes{1, 2, 3};
    const velmir::shell_fw::IsolationKey key(key_bytes);
    const std::string command = "encrypt_text";
    const std::string aad = std::string("key-text") + '\0' + command;
    const std::string args =
        R"({"text":"J\u00fcrgen","groupId":"0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f"})";
    const auto sealed = velmir::aes_gcm_seal(
        key_bytes, {reinterpret_cast<const std::uint8_t*>(aad.data()), aad.size()},
        {reinterpret_cast<const std::uint8_t*>(args.data()), args.size()});
    SeedWriter::require(sealed.ok(), "sealed call");
    velmir::Bytes data = sealed.value().ciphertext;
    data.insert(data.end(), sealed.value().tag.begin(), sealed.value().tag.end());
    const std::string call = R"({"kind":"invoke","cmd":")" + command + R"(","payload":{"nonce":")" +
                             velmir::crypto_base64url_encode(sealed.value().nonce) +
                             R"(","contentType":"application/json"}})" + "\n" +
                             velmir::crypto_base64url_encode(data);
    const auto read = velmir::shell_fw::read_page_message(call, key, "key-text");
    SeedWriter::require(read && std::holds_alternative<velmir::shell_fw::SealedCall>(*read), call);
    out.write("fuzz_page_message", "invoke", call);

    const std::string head = call.substr(0, call.find('\n') + 1);
    const std::string body = head + std::string(data.begin(), data.end());
    SeedWriter::require(
        velmir::shell_fw::read_call_body(
            {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, key, "key-text")
            .ok(),
        "call body");
    // Flags 2: a Referer and no Origin, as the page bridge's request has.
    const std::string request =
        "\x02POST\n" + velmir::shell_fw::call_address() + "\n\napp://localhost/index.html\n" + body;
    out.write("fuzz_call_request", "bridge", request);

    const std::string drop =
        R"({"kind":"drop","message":"velmir-file-drop","names":["/home/a/b.pdf","c d.velmir"]})";
    const auto dropped = velmir::shell_fw::read_page_message(drop, key, "key-text");
    SeedWriter::require(dropped && std::holds_alternative<velmir::shell_fw::DropPost>(*dropped),
                        drop);
    out.write("fuzz_page_message", "drop", drop);
    return 0;
}
