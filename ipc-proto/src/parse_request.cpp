#include <array>
#include <limits>

#include "byte_scan.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/request.hpp"
#include "json_reader.hpp"

namespace velmir::ipc {
namespace {

using detail::MemberType;
using detail::MemberValue;
using detail::RecordMember;

constexpr std::size_t min_request_id_length = 8;
constexpr std::size_t max_request_id_length = 64;

struct Top {
    std::uint64_t version = 0;
    std::string_view id;
    std::string_view op;
    std::string_view args;
};

std::optional<Top> parse_top(std::string_view payload) noexcept {
    constexpr std::array<RecordMember, 4> members{{{"v", MemberType::unsigned_number, true},
                                                   {"id", MemberType::string, true},
                                                   {"op", MemberType::string, true},
                                                   {"args", MemberType::any_value, true}}};
    std::array<MemberValue, 4> values;
    if (!detail::read_record(payload, members, values) ||
        values[0].number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return Top{values[0].number, values[1].text, values[2].text, values[3].text};
}

// The fallback read of a payload that is not a whole request: its id alone, every other member
// skipped whatever it holds.
std::optional<std::string_view> parse_id_only(std::string_view payload) noexcept {
    detail::JsonReader reader(payload);
    std::optional<std::string_view> id;
    const bool parsed = detail::read_object(reader, [&](std::string_view name) {
        if (name != "id") {
            std::string_view skipped;
            return reader.skip_value(skipped);
        }
        if (id) {
            return false;
        }
        std::string_view text;
        if (!reader.read_string(text)) {
            return false;
        }
        id = text;
        return true;
    });
    if (!parsed) {
        return std::nullopt;
    }
    reader.skip_whitespace();
    return reader.at_end() ? id : std::nullopt;
}

RequestRefusal refuse(ErrorCode code, std::optional<std::string_view> id = std::nullopt) noexcept {
    return RequestRefusal{code, id};
}

}  // namespace

bool is_valid_request_id(std::string_view id) noexcept {
    return id.size() >= min_request_id_length && id.size() <= max_request_id_length &&
           detail::all_printable(id);
}

RequestParse parse_request(std::string_view payload) noexcept {
    if (payload.size() > request_limit) {
        return refuse(ErrorCode::too_large);
    }
    // Escapes are refused outright, so that every string of a request can be used in place. (An
    // empty view may hold no buffer at all, which memchr must never see.)
    if (payload.find('\\') != std::string_view::npos) {
        return refuse(ErrorCode::bad_request);
    }
    // The array form of a request is never read.
    const bool object = detail::opens_object(payload);
    const std::optional<Top> top = object ? parse_top(payload) : std::nullopt;
    if (!top) {
        const std::optional<std::string_view> id = object ? parse_id_only(payload) : std::nullopt;
        if (id && is_valid_request_id(*id)) {
            return refuse(ErrorCode::bad_request, id);
        }
        return refuse(ErrorCode::bad_request);
    }
    if (!is_valid_request_id(top->id)) {
        return refuse(ErrorCode::bad_request);
    }
    if (top->version != protocol_version) {
        return refuse(ErrorCode::unsupported_version, top->id);
    }
    const std::optional<EngineOp> op = match_engine_op(top->op);
    if (!op) {
        return refuse(ErrorCode::bad_request, top->id);
    }
    ArgsParse args = parse_request_args(*op, top->args);
    if (const ErrorCode* refusal = std::get_if<ErrorCode>(&args)) {
        return refuse(*refusal, top->id);
    }
    return ParsedRequest{top->id, std::get<EngineRequest>(std::move(args))};
}

RequestParse parse_request(std::span<const std::uint8_t> payload) noexcept {
    // The pipe hands over raw bytes; the views handed back point into the same buffer.
    return parse_request(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

}  // namespace velmir::ipc
