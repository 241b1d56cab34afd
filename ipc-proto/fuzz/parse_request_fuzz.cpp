// Feeds arbitrary payloads to the request checks, both whole and wrapped into a valid envelope
// so that every args record is reached quickly. Every view handed back must lie inside the
// payload, every echoed id must pass the id rule, every refusal must make an error reply, and
// every request taken must be written again into a text that reads back to that request. How deep
// a skipped value nests changes nothing: the payload behind a member of a deeply nested value is
// refused exactly as behind a member of a number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_checks.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/request.hpp"

namespace {

using namespace velmir::ipc_proto;
using velmir::ipc_proto::fuzz::require;
using velmir::ipc_proto::fuzz::require_inside;

struct ArgsInside {
    std::string_view payload;
    void operator()(const NoArgs&) const {}
    void operator()(const RegisterArgs& a) const {
        require_inside(a.bearer, payload);
        require_inside(a.device_name, payload);
    }
    void operator()(const EncryptArgs& a) const {
        for (auto text : {a.bearer, a.group_id, a.user_id, a.plaintext}) {
            require_inside(text, payload);
        }
        require_inside(a.mime_type, payload);
    }
    void operator()(const DecryptArgs& a) const {
        require_inside(a.bearer, payload);
        require_inside(a.token, payload);
        require_inside(a.mime_type, payload);
    }
    void operator()(const OperationStatusArgs& a) const { require_inside(a.request_id, payload); }
    void operator()(const FileEncryptArgs& a) const {
        for (auto text : {a.bearer, a.group_id, a.user_id}) {
            require_inside(text, payload);
        }
        require_inside(a.mime_type, payload);
    }
    void operator()(const FileDecryptArgs& a) const {
        require_inside(a.bearer, payload);
        require_inside(a.header, payload);
        require_inside(a.mime_type, payload);
    }
    void operator()(const FileChunkArgs& a) const {
        require_inside(a.session, payload);
        require_inside(a.data, payload);
    }
    void operator()(const FileCloseArgs& a) const { require_inside(a.session, payload); }
};

void check(std::string_view payload) {
    const RequestParse parsed = parse_request(payload);
    if (const auto* accepted = (parsed.ok() ? &parsed.value() : nullptr)) {
        require(is_valid_request_id(accepted->id));
        require_inside(accepted->id, payload);
        std::visit(ArgsInside{payload}, accepted->request.args);
        const RequestWrite written = write_request(accepted->id, accepted->request);
        require(written.ok());
        const std::string text(written.value().begin(), written.value().end());
        const RequestParse again = parse_request(text);
        require(again.ok() && again.value().id == accepted->id &&
                again.value().request == accepted->request);
        return;
    }
    const auto& refusal = parsed.error();
    require(refusal.code == ErrorCode::bad_request || refusal.code == ErrorCode::too_large ||
            refusal.code == ErrorCode::unsupported_version);
    if (refusal.id) {
        require(is_valid_request_id(*refusal.id));
        require_inside(*refusal.id, payload);
    }
    const ReplyWrite reply =
        build_error_reply(refusal.id, refusal.code, error_code_message(refusal.code), {});
    require(reply.ok());
}

// A value nested further than a reader keeps in place.
const std::string kDeepValue = std::string(1100, '[') + std::string(1100, ']');

bool same_refusal(const RequestParse& a, const RequestParse& b) {
    return !a.ok() && !b.ok() && a.error().code == b.error().code && a.error().id == b.error().id;
}

// The payload's object with a member "deep" put first, once holding a deeply nested value and
// once a number: an unlisted member, so both are refused, and alike.
void check_depth_changes_nothing(std::string_view payload) {
    const std::size_t start = payload.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos || payload[start] != '{') {
        return;
    }
    const std::string_view rest = payload.substr(start + 1);
    const std::string deep = R"({"deep":)" + kDeepValue + "," + std::string(rest);
    const std::string flat = R"({"deep":0,)" + std::string(rest);
    if (deep.size() > kRequestLimit) {
        return;
    }
    require(same_refusal(parse_request(deep), parse_request(flat)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    check_depth_changes_nothing(input);
    if (size > 0) {
        // The first byte picks an operation; the rest becomes that request's args.
        const auto op = static_cast<EngineOp>(data[0] % kEngineOpCount);
        const std::string wrapped = R"({"v":1,"id":"fuzz-0001","op":")" +
                                    std::string(engine_op_name(op)) + R"(","args":)" +
                                    std::string(input.substr(1)) + "}";
        check(wrapped);
        check_depth_changes_nothing(wrapped);
    }
    return 0;
}
