// Any request of the call address is taken or refused by its head, and any body is refused or
// opened to one call whose arguments are an object, never more. The input: a byte of flags (bit 0
// an Origin header, bit 1 a Referer header), then the method, address, Origin and Referer, each
// ended by a line feed, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "call_request.hpp"
#include "page_message.hpp"

namespace {

std::string_view next_line(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::shell_fw;
    static const IsolationKey key(std::array<std::uint8_t, 32>{1, 2, 3});
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    CallRequestHead head;
    head.method = next_line(rest);
    head.uri = next_line(rest);
    const std::string_view origin = next_line(rest);
    const std::string_view referer = next_line(rest);
    if ((flags & 1) != 0) head.origin = origin;
    if ((flags & 2) != 0) head.referer = referer;
    const bool taken = is_own_call_request(head);
    if (taken && (head.method != "POST" || head.uri != call_address() || !head.referer)) {
        std::abort();
    }
    const velmir::ByteView body(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    auto call = read_call_body(body, key, "key-text");
    if (call &&
        (!call->args.is_object() || call->command.empty() || rest.find('\n') > kMaxCallHead)) {
        std::abort();
    }
    return 0;
}
