// The agent's request writer: the text is measured first and written into one buffer of exactly
// its size, so no copy of a bearer token or plaintext is left behind by a growing buffer.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"
#include "ipc-pipe/engine_calls.hpp"
#include "ipc-proto/limits.hpp"

namespace velmir::ipc_pipe {
namespace {

// Counts the bytes it is given.
struct LengthSink {
    std::size_t length = 0;
    void put(std::string_view text) noexcept { length += text.size(); }
};

// Writes into the exactly sized buffer.
struct BufferSink {
    std::uint8_t* at;
    void put(std::string_view text) noexcept {
        std::copy(text.begin(), text.end(), at);
        at += text.size();
    }
};

// A string the engine can take as it stands: UTF-8 with nothing a JSON writer would escape.
bool writable_without_escape(std::string_view text) noexcept {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            return false;
        }
    }
    return is_valid_utf8(text);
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

template <class Sink, class Number>
void put_number(Sink& sink, Number number) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    sink.put(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

template <class Sink>
void put_string(Sink& sink, std::string_view text) {
    sink.put("\"");
    sink.put(text);
    sink.put("\"");
}

// Objects keep their members in ascending byte order of the keys, so iteration order is the
// order on the wire.
template <class Sink>
void put_value(Sink& sink, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            sink.put("null");
            return;
        case nlohmann::json::value_t::boolean:
            sink.put(value.get<bool>() ? "true" : "false");
            return;
        case nlohmann::json::value_t::number_integer:
            put_number(sink, value.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            put_number(sink, value.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            put_number(sink, value.get<double>());
            return;
        case nlohmann::json::value_t::string:
            put_string(sink, value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array: {
            sink.put("[");
            bool first = true;
            for (const auto& element : value) {
                sink.put(first ? "" : ",");
                first = false;
                put_value(sink, element);
            }
            sink.put("]");
            return;
        }
        case nlohmann::json::value_t::object: {
            sink.put("{");
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                sink.put(first ? "" : ",");
                first = false;
                put_string(sink, key);
                sink.put(":");
                put_value(sink, member);
            }
            sink.put("}");
            return;
        }
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return;  // refused by writable()
    }
}

template <class Sink>
void put_request(Sink& sink, std::string_view id, std::string_view op, const nlohmann::json& args) {
    sink.put("{\"v\":");
    put_number(sink, ipc_proto::kProtocolVersion);
    sink.put(",\"id\":");
    put_string(sink, id);
    sink.put(",\"op\":");
    put_string(sink, op);
    sink.put(",\"args\":");
    put_value(sink, args);
    sink.put("}");
}

}  // namespace

std::atomic<std::uint64_t> request_counter{1};

std::string format_request_id(std::uint64_t value) {
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "agent-%012llx", static_cast<unsigned long long>(value));
    return std::string(text, static_cast<std::size_t>(length));
}

std::string take_request_id() {
    return format_request_id(request_counter.fetch_add(1, std::memory_order_relaxed));
}

Result<SecureBytes, CommandError> write_request_text(std::string_view id, std::string_view op,
                                                     const nlohmann::json& args) {
    if (!writable_without_escape(id) || !writable_without_escape(op) || !writable(args)) {
        return command_error_from_code("bad_input");
    }
    LengthSink length;
    put_request(length, id, op, args);
    SecureBytes text(length.length);
    BufferSink sink{text.data()};
    put_request(sink, id, op, args);
    return text;
}

}  // namespace velmir::ipc_pipe
