// Any text a page could post is refused or read; a call opens only under the key it was sealed
// with, and its arguments are always one object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const velmir::shell_fw::IsolationKey key(std::array<std::uint8_t, 32>{1, 2, 3});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = velmir::shell_fw::read_page_message(text, key, "key-text");
    if (!message) return 0;
    // Nothing is taken whose head is longer than a call's.
    const std::size_t head_end = text.find('\n');
    if (head_end != std::string_view::npos && head_end > velmir::shell_fw::kMaxCallHead)
        std::abort();
    if (const auto* call = std::get_if<velmir::shell_fw::SealedCall>(&*message)) {
        if (!call->args.is_object() || call->command.empty()) std::abort();
    }
    return 0;
}
