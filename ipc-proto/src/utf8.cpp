#include "ipc-proto/utf8.hpp"

#include "byte_scan.hpp"

namespace velmir::ipc {

bool is_valid_utf8(std::string_view text) noexcept {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        if (static_cast<unsigned char>(*at) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = detail::utf8_sequence_length(at, end);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace velmir::ipc
