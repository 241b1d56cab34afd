#include "ipc-proto/request.hpp"

#include <array>
#include <limits>

#include "base/bearer.hpp"
#include "base/byte_scan.hpp"
#include "ipc-proto/field_rules.hpp"
#include "ipc-proto/limits.hpp"
#include "json_reader.hpp"

namespace velmir::ipc_proto {
namespace {

using detail::MemberType;
using detail::MemberValue;
using detail::RecordMember;

template <std::size_t N>
using Values = std::array<MemberValue, N>;

std::optional<std::string_view> optional_text(const MemberValue& value) noexcept {
    return value.present ? std::optional<std::string_view>(value.text) : std::nullopt;
}

// Runs the field rules in their fixed order; the first refusal decides.
template <class... Checks>
Result<void, ErrorCode> first_refusal(Checks... checks) noexcept {
    Result<void, ErrorCode> outcome;
    ((outcome = outcome.ok() ? checks() : outcome), ...);
    return outcome;
}

constexpr RecordMember kBearerMember{"bearer", MemberType::String, true};
constexpr RecordMember kGroupIdMember{"group_id", MemberType::String, true};
constexpr RecordMember kUserIdMember{"user_id", MemberType::String, true};
constexpr RecordMember kDataKindMember{"data_kind", MemberType::OptionalString, false};
constexpr RecordMember kMimeTypeMember{"mime_type", MemberType::OptionalString, false};
constexpr RecordMember kSessionMember{"session", MemberType::String, true};

Result<void, ErrorCode> too_large_when(bool over_limit) noexcept {
    if (over_limit) {
        return ErrorCode::too_large;
    }
    return {};
}

auto bearer_rule(const MemberValue& v) {
    return [&v]() -> Result<void, ErrorCode> {
        const auto checked = check_bearer(v.text, kPipeBearerLimit);
        if (checked) return {};
        return checked.error() == BearerFault::TooLong ? ErrorCode::too_large
                                                       : ErrorCode::bad_request;
    };
}
auto account_id_rule(const MemberValue& v) {
    return [&v] { return check_printable(v.text, kMaxAccountIdLength); };
}

// The media type of a file operation, checked with the data kind fixed to file; `mime` receives
// it when it passes.
auto file_mime_rule(const MemberValue& v, std::optional<std::string_view>& mime) {
    return [&v, &mime]() -> Result<void, ErrorCode> {
        auto kind = check_data_kind_and_mime("file", optional_text(v));
        if (!kind) {
            return kind.error();
        }
        mime = kind.value().mime_type;
        return {};
    };
}

}  // namespace

namespace read_args {

ArgsParse none(EngineOp op, std::string_view text) noexcept {
    if (!detail::read_record(text, {}, {})) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, NoArgs{}};
}

ArgsParse register_device(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 2> members{
        {kBearerMember, {"device_name", MemberType::OptionalString, false}}};
    Values<2> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    if (auto refusal =
            first_refusal([&] { return too_large_when(v[1].text.size() > kMaxDeviceNameLength); },
                          bearer_rule(v[0]));
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, RegisterArgs{v[0].text, optional_text(v[1])}};
}

ArgsParse confirmed(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 1> members{{{"confirm", MemberType::Boolean, true}}};
    Values<1> v;
    if (!detail::read_record(text, members, v) || !v[0].flag) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, NoArgs{}};
}

ArgsParse encrypt(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 6> members{{kBearerMember,
                                                   kGroupIdMember,
                                                   kUserIdMember,
                                                   {"plaintext", MemberType::String, true},
                                                   kDataKindMember,
                                                   kMimeTypeMember}};
    Values<6> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    if (auto refusal =
            first_refusal(bearer_rule(v[0]), account_id_rule(v[1]), account_id_rule(v[2]),
                          [&] { return check_base64url_text(v[3].text); });
        !refusal) {
        return refusal.error();
    }
    auto kind = check_data_kind_and_mime(optional_text(v[4]), optional_text(v[5]));
    if (!kind) {
        return kind.error();
    }
    const auto& [data_kind, mime] = kind.value();
    return EngineRequest{op,
                         EncryptArgs{v[0].text, v[1].text, v[2].text, v[3].text, data_kind, mime}};
}

ArgsParse decrypt(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 4> members{
        {kBearerMember, {"token", MemberType::String, true}, kDataKindMember, kMimeTypeMember}};
    Values<4> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    if (auto refusal = first_refusal([&] { return check_printable(v[1].text, kMaxTokenLength); },
                                     bearer_rule(v[0]));
        !refusal) {
        return refusal.error();
    }
    auto kind = check_data_kind_and_mime(optional_text(v[2]), optional_text(v[3]));
    if (!kind) {
        return kind.error();
    }
    const auto& [data_kind, mime] = kind.value();
    return EngineRequest{op, DecryptArgs{v[0].text, v[1].text, data_kind, mime}};
}

ArgsParse operation_status(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 1> members{{{"request_id", MemberType::String, true}}};
    Values<1> v;
    if (!detail::read_record(text, members, v) || !is_valid_request_id(v[0].text)) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, OperationStatusArgs{v[0].text}};
}

ArgsParse file_encrypt(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 5> members{{kBearerMember,
                                                   kGroupIdMember,
                                                   kUserIdMember,
                                                   {"size", MemberType::UnsignedNumber, true},
                                                   kMimeTypeMember}};
    Values<5> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    std::optional<std::string_view> mime;
    if (auto refusal = first_refusal([&] { return too_large_when(v[3].number > kMaxFileSize); },
                                     file_mime_rule(v[4], mime), bearer_rule(v[0]),
                                     account_id_rule(v[1]), account_id_rule(v[2]));
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, FileEncryptArgs{v[0].text, v[1].text, v[2].text, v[3].number, mime}};
}

ArgsParse file_decrypt(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 3> members{
        {kBearerMember, {"header", MemberType::String, true}, kMimeTypeMember}};
    Values<3> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    std::optional<std::string_view> mime;
    if (auto refusal = first_refusal(file_mime_rule(v[2], mime), bearer_rule(v[0]),
                                     [&] { return check_fixed_id(v[1].text, kHeaderTextLength); });
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, FileDecryptArgs{v[0].text, v[1].text, mime}};
}

ArgsParse file_chunk(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 3> members{{kSessionMember,
                                                   {"index", MemberType::UnsignedNumber, true},
                                                   {"data", MemberType::String, true}}};
    Values<3> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    if (auto refusal =
            first_refusal([&] { return too_large_when(v[2].text.size() > kMaxChunkDataLength); },
                          [&] { return check_fixed_id(v[0].text, kSessionTextLength); },
                          [&] { return check_base64url_text(v[2].text); });
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, FileChunkArgs{v[0].text, v[1].number, v[2].text}};
}

ArgsParse file_close(EngineOp op, std::string_view text) noexcept {
    constexpr std::array<RecordMember, 1> members{{kSessionMember}};
    Values<1> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    if (auto refusal = check_fixed_id(v[0].text, kSessionTextLength); !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, FileCloseArgs{v[0].text}};
}

}  // namespace read_args

ArgsParse parse_request_args(EngineOp op, std::string_view args) noexcept {
    if (!detail::opens_object(args)) {
        return ErrorCode::bad_request;
    }
    const auto index = static_cast<std::size_t>(op);
    if (index >= kEngineOps.size()) {
        return ErrorCode::bad_request;
    }
    return kEngineOps[index].read_args(op, args);
}

namespace {

constexpr std::size_t kMinRequestIdLength = 8;
constexpr std::size_t kMaxRequestIdLength = 64;

struct Top {
    std::uint64_t version = 0;
    std::string_view id;
    std::string_view op;
    std::string_view args;
};

std::optional<Top> parse_top(std::string_view payload) noexcept {
    constexpr std::array<RecordMember, 4> members{{{"v", MemberType::UnsignedNumber, true},
                                                   {"id", MemberType::String, true},
                                                   {"op", MemberType::String, true},
                                                   {"args", MemberType::AnyValue, true}}};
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
    return id.size() >= kMinRequestIdLength && id.size() <= kMaxRequestIdLength &&
           all_printable(id);
}

RequestParse parse_request(std::string_view payload) noexcept {
    if (payload.size() > kRequestLimit) {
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
    if (top->version != kProtocolVersion) {
        return refuse(ErrorCode::unsupported_version, top->id);
    }
    const std::optional<EngineOp> op = match_engine_op(top->op);
    if (!op) {
        return refuse(ErrorCode::bad_request, top->id);
    }
    ArgsParse args = parse_request_args(*op, top->args);
    if (!args) {
        return refuse(args.error(), top->id);
    }
    return ParsedRequest{top->id, std::move(args).value()};
}

RequestParse parse_request(std::span<const std::uint8_t> payload) noexcept {
    // The pipe hands over raw bytes; the views handed back point into the same buffer.
    return parse_request(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

}  // namespace velmir::ipc_proto
