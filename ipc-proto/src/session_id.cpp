#include "ipc-proto/session_id.hpp"

#include "base/base64url.hpp"
#include "base/json_writer.hpp"

namespace velmir::ipc_proto {

std::array<char, kSessionTextLength> session_id_text(const SessionId& id) noexcept {
    std::array<char, kSessionTextLength> text{};
    BufferSink sink(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    put_base64url(sink, id.bytes);
    return text;
}

std::optional<SessionId> parse_session_id(std::string_view text) noexcept {
    SessionId id;
    if (text.size() != kSessionTextLength || !crypto_base64url_decode_into(text, id.bytes)) {
        return std::nullopt;
    }
    return id;
}

}  // namespace velmir::ipc_proto
