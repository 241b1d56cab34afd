#include "run_host.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "host_streams.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::host {
namespace {

static_assert(kMaxMessage == ipc_proto::kHostReplyLimit);

// The message goes to the engine as it came; `id` is a view into the message.
struct Forward {
    std::string_view id;
};

// The host answers itself: the code and the id to echo (a view into the message), none for null.
struct Refuse {
    ipc_proto::ErrorCode code;
    std::optional<std::string_view> id;
};

using HostDecision = std::variant<Forward, Refuse>;

// The checks made on one message from the browser before anything reaches the engine: the
// engine's own request rules (so both ends judge a request alike), then the refusal of the
// operations served to the agent alone, so the engine never hears of them from the host.
HostDecision check_host_message(std::span<const std::uint8_t> message) noexcept {
    const ipc_proto::RequestParse parse = ipc_proto::parse_request(message);
    if (!parse) {
        return Refuse{parse.error().code, parse.error().id};
    }
    const auto& parsed = parse.value();
    if (ipc_proto::is_agent_only(parsed.request.op)) {
        return Refuse{ipc_proto::ErrorCode::unauthorized_caller, parsed.id};
    }
    return Forward{parsed.id};
}

// Writes the host's own reply, laid out like the engine's error replies:
// {"v":1,"id":<id or null>,"ok":false,"error":{"code":...,"message":...}}, never with a retry
// time, in one frame of exactly its size. False when it cannot be built or written.
bool write_host_error(int output, std::optional<std::string_view> id, ipc_proto::ErrorCode code) {
    ipc_proto::ReplyWrite reply =
        ipc_proto::build_error_reply(id, code, ipc_proto::error_code_message(code), std::nullopt);
    return reply && write_exact(output, reply->bytes());
}

// One engine exchange on a connection of its own, closed before the reply goes to the browser.
Result<ipc_proto::Frame, ipc_pipe::PipeClientError> forward(
    const ipc_pipe::EngineClientConfig& engine, std::span<const std::uint8_t> message) {
    auto connection = ipc_pipe::open_engine_connection(engine);
    if (!connection) {
        return connection.error();
    }
    return ipc_pipe::send_and_receive(*connection, message, kMaxMessage);
}

}  // namespace

int run_host(int input, int output, const ipc_pipe::EngineClientConfig& engine, InputClock& clock) {
    for (;;) {
        std::array<std::uint8_t, ipc_proto::kFrameLengthSize> length_field{};
        if (!read_exact(input, length_field)) {
            return 0;
        }
        const std::uint32_t length = ipc_proto::load_frame_length(length_field.data());
        if (length == 0) {
            return 0;
        }
        if (length > kMaxMessage) {
            // The browser is still writing the body, and a browser whose write breaks drops
            // whatever the host answered: the body is read away (never kept) before the answer,
            // within the bounds of kDiscardStall and kDiscardWindow, and then the host ends.
            discard_exact(input, length, clock, {kDiscardStall, kDiscardWindow});
            return write_host_error(output, std::nullopt, ipc_proto::ErrorCode::too_large) ? 0 : 1;
        }
        // Wiped whenever it is released, on every way out.
        ipc_proto::Frame request(ipc_proto::kFrameLengthSize + length);
        ipc_proto::store_frame_length(request.data(), length);
        if (!read_exact(input, {request.data() + ipc_proto::kFrameLengthSize, length})) {
            return 0;
        }

        const HostDecision decision = check_host_message(request.payload());
        if (const auto* refuse = std::get_if<Refuse>(&decision)) {
            if (!write_host_error(output, refuse->id, refuse->code)) {
                return 1;
            }
            continue;
        }
        const std::string_view id = std::get<Forward>(decision).id;
        auto reply = forward(engine, request.payload());
        const bool written =
            reply ? write_exact(output, reply->bytes())
                  : write_host_error(output, id, ipc_pipe::error_code_of(reply.error()));
        if (!written) {
            return 1;
        }
    }
}

}  // namespace velmir::host
