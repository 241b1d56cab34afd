/*
 * Checks a request payload and turns it into typed arguments, or into an error code with the
 * request's id where one could be read. Control runs from parse_request, which reads the envelope
 * and settles id, version and operation, to parse_request_args, which picks the operation's reader
 * from kEngineOps. A reader fills an array of values by its record's member table, applies the
 * field rules in a fixed order and builds the record. Texts are not copied, so the payload buffer
 * must outlive the parsed request and stay unchanged.
 */
#include "ipc-proto/request.hpp"

#include <array>
#include <limits>

#include "args_records.hpp"
#include "base/bearer.hpp"
#include "base/byte_scan.hpp"
#include "ipc-proto/field_rules.hpp"
#include "ipc-proto/limits.hpp"
#include "json_reader.hpp"

namespace velmir::ipc_proto {
namespace {

using detail::Members;
using detail::MemberValue;

// The values read for a record's members, one per member of its table.
template <class Record>
using Values = std::array<MemberValue, Members<Record>::kList.size()>;

// Where the member `name` sits in a record's table; a name the table lacks does not compile.
template <class Record>
consteval std::size_t index_of(std::string_view name) {
    const auto& list = Members<Record>::kList;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) return i;
    }
    // A throw cannot be evaluated at compile time, so getting here turns a misspelt member name
    // into a build error instead of a wrong index.
    throw "the record has no such member";
}

// Reads the text as the record's members.
template <class Record>
bool read_members(std::string_view text, Values<Record>& values) noexcept {
    // Slot i of the values belongs to entry i of the table, which is why index_of can address
    // both. The readers look at the values only after this has returned true.
    return detail::read_record(text, Members<Record>::kList, values);
}

// Keeps a missing member apart from an empty one: a present "" gives an engaged optional holding
// an empty text.
std::optional<std::string_view> optional_text(const MemberValue& value) noexcept {
    return value.present ? std::optional<std::string_view>(value.text) : std::nullopt;
}

// Runs the field rules in their fixed order; the first refusal decides.
template <class... Checks>
Result<void, ErrorCode> first_refusal(Checks... checks) noexcept {
    // Starts as a pass. The comma fold goes left to right, and once a check has refused, the later
    // ones are not called, so a caller's argument order decides which error is reported when
    // several fields are bad.
    Result<void, ErrorCode> outcome;
    ((outcome = outcome.ok() ? checks() : outcome), ...);
    return outcome;
}

// Callers compare with a strict "greater than", so a value equal to its limit is accepted.
Result<void, ErrorCode> too_large_when(bool over_limit) noexcept {
    if (over_limit) {
        return ErrorCode::too_large;
    }
    return {};
}

// The returned check holds a reference to the value, not a copy, so it must run while the reader's
// value array is still alive.
auto bearer_rule(const MemberValue& v) {
    // The return type has to be spelled out: the branches return {} and an ErrorCode, from which
    // none could be deduced.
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
        // Set on success alone; after a refusal the caller's variable keeps what it held, so it is
        // to be read once the rules have passed.
        mime = kind.value().mime_type;
        return {};
    };
}

}  // namespace

namespace read_args {

// The values are read just to have the text checked against the table and are then dropped. The
// operation is passed through, so one reader can serve several operations without arguments.
ArgsParse none(EngineOp op, std::string_view text) noexcept {
    Values<NoArgs> v;
    if (!read_members<NoArgs>(text, v)) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, NoArgs{}};
}

ArgsParse register_device(EngineOp op, std::string_view text) noexcept {
    using Record = RegisterArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& bearer = v[index_of<Record>("bearer")];
    const MemberValue& device_name = v[index_of<Record>("device_name")];
    // Despite its name, the result converts to true when every check passed, so the negated test
    // is the refused case. The name's length is counted in bytes and checked first: an overlong
    // name with a bad bearer gives too_large.
    if (auto refusal = first_refusal(
            [&] { return too_large_when(device_name.text.size() > kMaxDeviceNameLength); },
            bearer_rule(bearer));
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, Record{bearer.text, optional_text(device_name)}};
}

// Demands an explicit true: {"confirm":false} is refused as bad_request. The flag has done its
// work here, so the request goes on with NoArgs.
ArgsParse confirmed(EngineOp op, std::string_view text) noexcept {
    Values<detail::ConfirmArgs> v;
    if (!read_members<detail::ConfirmArgs>(text, v) ||
        !v[index_of<detail::ConfirmArgs>("confirm")].flag) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, NoArgs{}};
}

ArgsParse encrypt(EngineOp op, std::string_view text) noexcept {
    using Record = EncryptArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& bearer = v[index_of<Record>("bearer")];
    const MemberValue& group_id = v[index_of<Record>("group_id")];
    const MemberValue& user_id = v[index_of<Record>("user_id")];
    const MemberValue& plaintext = v[index_of<Record>("plaintext")];
    // The plaintext is checked as base64url text but not decoded; the record carries it still
    // encoded.
    if (auto refusal =
            first_refusal(bearer_rule(bearer), account_id_rule(group_id), account_id_rule(user_id),
                          [&] { return check_base64url_text(plaintext.text); });
        !refusal) {
        return refusal.error();
    }
    // Kept out of the chain above because it yields values as well as a verdict, and so it runs
    // after those rules: a bad bearer is reported before a bad data kind.
    auto kind = check_data_kind_and_mime(optional_text(v[index_of<Record>("data_kind")]),
                                         optional_text(v[index_of<Record>("mime_type")]));
    if (!kind) {
        return kind.error();
    }
    const auto& [data_kind, mime] = kind.value();
    return EngineRequest{
        op, Record{bearer.text, group_id.text, user_id.text, plaintext.text, data_kind, mime}};
}

ArgsParse decrypt(EngineOp op, std::string_view text) noexcept {
    using Record = DecryptArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& bearer = v[index_of<Record>("bearer")];
    const MemberValue& token = v[index_of<Record>("token")];
    // The token comes before the bearer here, so when both are bad the token's error is the one
    // returned.
    if (auto refusal = first_refusal([&] { return check_printable(token.text, kMaxTokenLength); },
                                     bearer_rule(bearer));
        !refusal) {
        return refusal.error();
    }
    auto kind = check_data_kind_and_mime(optional_text(v[index_of<Record>("data_kind")]),
                                         optional_text(v[index_of<Record>("mime_type")]));
    if (!kind) {
        return kind.error();
    }
    const auto& [data_kind, mime] = kind.value();
    return EngineRequest{op, Record{bearer.text, token.text, data_kind, mime}};
}

ArgsParse operation_status(EngineOp op, std::string_view text) noexcept {
    using Record = OperationStatusArgs;
    Values<Record> v;
    // Bound before anything is read, which works because it refers to a slot of the array. The
    // condition below fills that slot first and looks at the id second; swapping its two halves
    // would check an unread value.
    const MemberValue& request_id = v[index_of<Record>("request_id")];
    if (!read_members<Record>(text, v) || !is_valid_request_id(request_id.text)) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, Record{request_id.text}};
}

ArgsParse file_encrypt(EngineOp op, std::string_view text) noexcept {
    using Record = FileEncryptArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& bearer = v[index_of<Record>("bearer")];
    const MemberValue& group_id = v[index_of<Record>("group_id")];
    const MemberValue& user_id = v[index_of<Record>("user_id")];
    const MemberValue& size = v[index_of<Record>("size")];
    // Filled through the reference held by file_mime_rule while the chain runs, and used below
    // once the whole chain has passed.
    std::optional<std::string_view> mime;
    // The size is compared before the other rules, so a file over the limit gives too_large
    // whatever else is wrong. A size of 0 passes this comparison.
    if (auto refusal =
            first_refusal([&] { return too_large_when(size.number > kMaxFileSize); },
                          file_mime_rule(v[index_of<Record>("mime_type")], mime),
                          bearer_rule(bearer), account_id_rule(group_id), account_id_rule(user_id));
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, Record{bearer.text, group_id.text, user_id.text, size.number, mime}};
}

ArgsParse file_decrypt(EngineOp op, std::string_view text) noexcept {
    using Record = FileDecryptArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& bearer = v[index_of<Record>("bearer")];
    const MemberValue& header = v[index_of<Record>("header")];
    std::optional<std::string_view> mime;
    // Order of report: media type, bearer, then header, whose text must fit the fixed length
    // kHeaderTextLength.
    if (auto refusal = first_refusal(
            file_mime_rule(v[index_of<Record>("mime_type")], mime), bearer_rule(bearer),
            [&] { return check_fixed_id(header.text, kHeaderTextLength); });
        !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, Record{bearer.text, header.text, mime}};
}

ArgsParse file_chunk(EngineOp op, std::string_view text) noexcept {
    using Record = FileChunkArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& session = v[index_of<Record>("session")];
    const MemberValue& data = v[index_of<Record>("data")];
    // The length test stands first so that the base64url check never scans data over the limit.
    // That limit counts encoded characters, not the bytes they decode to.
    if (auto refusal =
            first_refusal([&] { return too_large_when(data.text.size() > kMaxChunkDataLength); },
                          [&] { return check_fixed_id(session.text, kSessionTextLength); },
                          [&] { return check_base64url_text(data.text); });
        !refusal) {
        return refusal.error();
    }
    // The index goes on as read; no session state is at hand here to compare it with.
    return EngineRequest{op, Record{session.text, v[index_of<Record>("index")].number, data.text}};
}

ArgsParse file_close(EngineOp op, std::string_view text) noexcept {
    using Record = FileCloseArgs;
    Values<Record> v;
    if (!read_members<Record>(text, v)) {
        return ErrorCode::bad_request;
    }
    const MemberValue& session = v[index_of<Record>("session")];
    if (auto refusal = check_fixed_id(session.text, kSessionTextLength); !refusal) {
        return refusal.error();
    }
    return EngineRequest{op, Record{session.text}};
}

}  // namespace read_args

ArgsParse parse_request_args(EngineOp op, std::string_view args) noexcept {
    if (!detail::opens_object(args)) {
        return ErrorCode::bad_request;
    }
    // The enumerator's number is the row in kEngineOps, so the two must keep the same order:
    // moving one without the other would send arguments to another operation's reader.
    const auto index = static_cast<std::size_t>(op);
    // Guards the lookup against an op cast from a number outside the table.
    if (index >= kEngineOps.size()) {
        return ErrorCode::bad_request;
    }
    return kEngineOps[index].read_args(op, args);
}

namespace {

// The envelope before its contents are judged. The args member stays raw text, because its reader
// is known only once op has been matched.
struct Top {
    std::uint64_t version = 0;
    std::string_view id;
    std::string_view op;
    std::string_view args;
};

std::optional<Top> parse_top(std::string_view payload) noexcept {
    using Envelope = detail::RequestRecord<NoArgs>;
    Values<Envelope> v;
    const MemberValue& version = v[index_of<Envelope>("v")];
    // A version that does not fit 32 bits makes the whole envelope unreadable: 4294967296 ends in
    // bad_request, while a smaller wrong version, sent with a valid id, gets as far as
    // unsupported_version.
    if (!read_members<Envelope>(payload, v) ||
        version.number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return Top{version.number, v[index_of<Envelope>("id")].text, v[index_of<Envelope>("op")].text,
               v[index_of<Envelope>("args")].text};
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
        // A repeated id stops the read, so {"id":"a","id":"b"} gives no id rather than a choice
        // between two.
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
    // Anything but whitespace after the object drops the id too; an object without an id also
    // gives none.
    return reader.at_end() ? id : std::nullopt;
}

RequestRefusal refuse(ErrorCode code, std::optional<std::string_view> id = std::nullopt) noexcept {
    return RequestRefusal{code, id};
}

}  // namespace

// Both bounds are inclusive and count bytes. The same rule serves a request's own id and the
// request_id that operation_status asks about.
bool is_valid_request_id(std::string_view id) noexcept {
    return id.size() >= kMinRequestIdLength && id.size() <= kMaxRequestIdLength &&
           all_printable(id);
}

RequestParse parse_request(std::string_view payload) noexcept {
    // Comes first so that none of the scans below runs over a payload larger than the limit.
    if (payload.size() > kRequestLimit) {
        return refuse(ErrorCode::too_large);
    }
    // Escapes are refused outright, so that every string of a request can be used in place. (An
    // empty view may hold no buffer at all, which memchr must never see.)
    if (payload.find('\\') != std::string_view::npos) {
        // Nothing has been parsed yet, so this refusal carries no id, even if the payload holds a
        // good one.
        return refuse(ErrorCode::bad_request);
    }
    // The array form of a request is never read.
    const bool object = detail::opens_object(payload);
    const std::optional<Top> top = object ? parse_top(payload) : std::nullopt;
    if (!top) {
        const std::optional<std::string_view> id = object ? parse_id_only(payload) : std::nullopt;
        // An id is handed back only when it meets the id rule; otherwise the refusal goes without
        // one.
        if (id && is_valid_request_id(*id)) {
            return refuse(ErrorCode::bad_request, id);
        }
        return refuse(ErrorCode::bad_request);
    }
    // From here on the id is known to be valid, so each later refusal can carry it.
    if (!is_valid_request_id(top->id)) {
        return refuse(ErrorCode::bad_request);
    }
    // Checked before the operation's name, so a request of another version that names an unknown
    // operation is told unsupported_version, not bad_request.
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
