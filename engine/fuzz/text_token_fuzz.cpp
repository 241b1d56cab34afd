// Token texts of any shape: whatever reads as a token is written back byte for byte, since every
// field has exactly one accepted form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/text_token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmir::ipc_proto::ErrorCode;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = velmir::engine::parse_token(text);
    if (!read) {
        if (read.error() != ErrorCode::bad_token && read.error() != ErrorCode::too_large) {
            std::abort();
        }
        return 0;
    }
    const auto& t = read.value();
    if (velmir::engine::format_token(t.gdek_version, t.group_id, t.user_id, t.body, t.nonce,
                                     t.tag) != text) {
        std::abort();
    }
    return 0;
}
