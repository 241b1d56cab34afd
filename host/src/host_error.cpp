#include "host_error.hpp"

#include <variant>

#include "host_streams.hpp"
#include "ipc-proto/reply.hpp"

namespace velmir::host {

bool write_host_error(int output, std::optional<std::string_view> id, ipc::ErrorCode code) {
    ipc::ReplyWrite reply =
        ipc::build_error_reply(id, code, ipc::error_code_message(code), std::nullopt);
    return reply && write_exact(output, reply->bytes());
}

}  // namespace velmir::host
