// Feeds arbitrary payloads to the callers' reply reader, whole and with everything after the first
// byte put in a success reply as its result, so that the result records are reached quickly.
// A reply read gives a result that is one JSON value inside the payload or a fault whose code is
// well-formed UTF-8, and bytes of the payload when it holds no escape; every record read from a
// result holds only views inside it, and every list element read lies inside its list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_checks.hpp"
#include "ipc-proto/reply_read.hpp"
#include "json_reader.hpp"

namespace {

using namespace velmir::ipc_proto;
using velmir::ipc_proto::fuzz::require;
using velmir::ipc_proto::fuzz::require_inside;

void require_inside(const std::optional<ListText>& list, std::string_view text) {
    if (!list) {
        return;
    }
    require_inside(list->text, text);
    require(list->text.front() == '[');
    if (const auto steps = read_list<LatencyStepRead>(*list)) {
        for (const LatencyStepRead& step : *steps) {
            require_inside(step.step, list->text);
        }
    }
}

void read_every_record(std::string_view result) {
    const auto status = read_result<StatusRead>(result);
    for (const auto& text : {status.engine_version, status.state, status.device_id, status.suite,
                             status.custody, status.key_fingerprint}) {
        require_inside(text, result);
    }
    require_inside(status.protocol_versions, result);
    const auto encrypted = read_result<EncryptionRead>(result);
    require_inside(encrypted.token, result);
    require_inside(encrypted.latency, result);
    const auto decrypted = read_result<DecryptionRead>(result);
    for (const auto& text : {decrypted.plaintext, decrypted.group_id, decrypted.user_id}) {
        require_inside(text, result);
    }
    require_inside(decrypted.latency, result);
    const auto begun = read_result<FileEncryptStartRead>(result);
    require_inside(begun.session, result);
    require_inside(begun.header, result);
    const auto opened = read_result<FileDecryptStartRead>(result);
    for (const auto& text : {opened.session, opened.group_id, opened.user_id}) {
        require_inside(text, result);
    }
    const auto chunk = read_result<ChunkRead>(result);
    require_inside(chunk.data, result);
}

void check(std::string_view payload) {
    const auto read = read_reply(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    if (!read) {
        const std::string& code = read.error().code;
        require(velmir::is_valid_utf8(code));
        // The engine's two codes for a reply it did not read; else the reply's own text.
        require(code == "internal" || code == "engine_unavailable" ||
                payload.find('\\') != std::string_view::npos ||
                payload.find(code) != std::string_view::npos);
        return;
    }
    const std::string_view result = read.value();
    if (result != "null") {
        require_inside(result, payload);
    }
    velmir::ipc_proto::detail::JsonReader one(result, velmir::ipc_proto::detail::JsonGrammar::Full);
    std::string_view whole;
    require(one.skip_value(whole) && one.at_end());
    read_every_record(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    if (size > 0) {
        const std::string wrapped = R"({"v":1,"id":"agent-000000000001","ok":true,"result":)" +
                                    std::string(input.substr(1)) + "}";
        check(wrapped);
    }
    return 0;
}
