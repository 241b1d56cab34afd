// The agent's request writer: the text is measured first and written into one buffer of exactly
// its size, so no copy of a bearer token or plaintext is left behind by a growing buffer.
#include <charconv>
#include <cmath>

#include "base/byte_scan.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "engine_client/engine_calls.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/limits.hpp"

namespace velmir::agent::engine_client {
namespace {

// A string the engine can take as it stands: UTF-8 with nothing a JSON writer would escape.
bool writable_without_escape(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    return find_escape_byte(text.data(), end) == end && is_valid_utf8(text);
}

bool writable(const nlohmann::json& value) noexcept {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return true;
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::string:
            return writable_without_escape(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            for (const auto& element : value) {
                if (!writable(element)) {
                    return false;
                }
            }
            return true;
        case nlohmann::json::value_t::object:
            for (const auto& [key, member] : value.items()) {
                if (!writable_without_escape(key) || !writable(member)) {
                    return false;
                }
            }
            return true;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
    }
    return false;
}

// The JSON writer's numbers are unsigned; a negative or fractional one is written as the shortest
// text that reads back to it.
template <class Sink, class Number>
void put_number(JsonWriter<Sink>& json, Number number) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    json.raw(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

// Each container has a writer of its own, which separates its members or elements at any depth.
// Objects keep their members in ascending byte order of the keys, so iteration order is the order
// on the wire. Strings were checked by writable(): the writer copies them as they stand.
template <class Sink>
void put_value(Sink& sink, const nlohmann::json& value) {
    JsonWriter<Sink> json(sink);
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            json.null();
            return;
        case nlohmann::json::value_t::boolean:
            json.boolean(value.get<bool>());
            return;
        case nlohmann::json::value_t::number_integer:
            put_number(json, value.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            json.number(value.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            put_number(json, value.get<double>());
            return;
        case nlohmann::json::value_t::string:
            json.string(std::string_view(value.get_ref<const std::string&>()));
            return;
        case nlohmann::json::value_t::array:
            json.begin_array();
            for (const auto& element : value) {
                json.element();
                put_value(sink, element);
            }
            json.end_array();
            return;
        case nlohmann::json::value_t::object:
            json.begin_object();
            for (const auto& [key, member] : value.items()) {
                json.key(key);
                put_value(sink, member);
            }
            json.end_object();
            return;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return;  // refused by writable()
    }
}

// `put_args(sink)` writes the args value.
template <class Sink, class PutArgs>
void put_request(Sink& sink, std::string_view id, std::string_view op, const PutArgs& put_args) {
    JsonWriter<Sink> json(sink);
    json.begin_object();
    json.number_member("v", ipc_proto::kProtocolVersion);
    json.string_member("id", id);
    json.string_member("op", op);
    json.key("args");
    put_args(sink);
    json.end_object();
}

// The text measured, then written into one buffer of exactly that size.
template <class PutArgs>
Result<SecureBytes, CommandError> written_request(std::string_view id, std::string_view op,
                                                  const PutArgs& put_args) {
    CountingSink length;
    put_request(length, id, op, put_args);
    SecureBytes text(static_cast<std::size_t>(length.total()));
    BufferSink sink(text.data(), text.size());
    put_request(sink, id, op, put_args);
    if (!sink.full()) {
        return command_error(ipc_proto::ErrorCode::internal);
    }
    return text;
}

}  // namespace

Result<SecureBytes, CommandError> write_request_text(std::string_view id, std::string_view op,
                                                     const nlohmann::json& args) {
    if (!writable_without_escape(id) || !writable_without_escape(op) || !writable(args)) {
        return command_error(AgentErrorCode::bad_input);
    }
    return written_request(id, op, [&](auto& sink) { put_value(sink, args); });
}

Result<SecureBytes, CommandError> write_chunk_request_text(std::string_view id,
                                                           std::string_view session,
                                                           std::uint64_t index,
                                                           std::span<const std::uint8_t> data) {
    if (!writable_without_escape(id) || !writable_without_escape(session)) {
        return command_error(AgentErrorCode::bad_input);
    }
    return written_request(id, ipc_proto::engine_op_name(ipc_proto::EngineOp::file_chunk),
                           [&](auto& sink) {
                               JsonWriter json(sink);
                               json.begin_object();
                               json.string_member("session", session);
                               json.number_member("index", index);
                               // Encoded straight into the request's buffer: the chunk is file
                               // content.
                               json.bytes_member("data", data);
                               json.end_object();
                           });
}

}  // namespace velmir::agent::engine_client
