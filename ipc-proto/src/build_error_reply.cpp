/*
 * Writes a failed request's reply as one JSON object, ok false with a nested error object, inside
 * the frame that write_reply_frame builds under the error reply limit.
 */
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "reply_frame.hpp"

namespace velmir::ipc {

ReplyWrite build_error_reply(std::optional<std::string_view> id, ErrorCode code,
                             std::string_view message,
                             std::optional<std::uint32_t> retry_after_seconds) noexcept {
    return detail::write_reply_frame(error_reply_limit, [&](auto& json) {
        json.begin_object();
        json.number_member("v", protocol_version);
        json.string_member("id", id);
        json.bool_member("ok", false);
        json.key("error");
        json.begin_object();
        json.string_member("code", error_code_name(code));
        json.string_member("message", message);
        // A present zero is still written; an empty optional leaves the member out.
        if (retry_after_seconds) {
            json.number_member("retry_after_seconds", *retry_after_seconds);
        }
        json.end_object();
        json.end_object();
    });
}

}  // namespace velmir::ipc
