/*
 * Turns the args text of a request into a typed EngineRequest, or into the one ErrorCode that
 * refuses it. The entry point at the end picks a parser by op. Each parser reads the text against
 * its own member table, and any mismatch of shape is a bad_request before a single field rule
 * runs. The field rules that follow run in a fixed order, which decides the code reported when
 * several fields are wrong. Texts are views into the args, so that buffer must outlive their use.
 */
#include <array>

#include "ipc-proto/field_rules.hpp"
#include "ipc-proto/request.hpp"
#include "json_reader.hpp"

namespace velmir::ipc {
namespace {

using detail::MemberType;
using detail::MemberValue;
using detail::RecordMember;

// Slot i holds what was read for entry i of the parser's member table, so v[3] is the fourth
// member listed. Reordering a table means renumbering every v[...] below it.
template <std::size_t N>
using Values = std::array<MemberValue, N>;

// Keeps a member that was left out apart from one sent as an empty string: the first gives
// nullopt, the second an empty view.
std::optional<std::string_view> optional_text(const MemberValue& value) noexcept {
    return value.present ? std::optional<std::string_view>(value.text) : std::nullopt;
}

// Runs the field rules in their fixed order; the first refusal decides.
template <class... Checks>
std::optional<ErrorCode> first_refusal(Checks... checks) noexcept {
    // The comma fold goes left to right, and once a refusal is set the conditional no longer calls
    // the checks after it. With three checks where the second returns too_large, the third never
    // runs. The argument order at each call is therefore the precedence of the errors.
    std::optional<ErrorCode> refusal;
    ((refusal = refusal ? refusal : checks()), ...);
    return refusal;
}

// Entries shared by several tables below. A true flag makes read_record fail when the member is
// missing; the optional ones may be left out or null.
constexpr RecordMember bearer_member{"bearer", MemberType::string, true};
constexpr RecordMember group_id_member{"group_id", MemberType::string, true};
constexpr RecordMember user_id_member{"user_id", MemberType::string, true};
constexpr RecordMember data_kind_member{"data_kind", MemberType::optional_string, false};
constexpr RecordMember mime_type_member{"mime_type", MemberType::optional_string, false};
constexpr RecordMember session_member{"session", MemberType::string, true};

// Callers pass a strict comparison, so a value exactly at its limit is accepted.
std::optional<ErrorCode> too_large_when(bool over_limit) noexcept {
    return over_limit ? std::optional<ErrorCode>(ErrorCode::too_large) : std::nullopt;
}

// Returns the check unrun, so that first_refusal can skip it. It holds a reference to the slot,
// which must live until the check has been called.
auto bearer_rule(const MemberValue& v) {
    return [&v] { return check_printable(v.text, max_bearer_length); };
}
auto account_id_rule(const MemberValue& v) {
    return [&v] { return check_printable(v.text, max_account_id_length); };
}

// With an empty member table any member at all is unknown, so only an empty object passes. The op
// is passed in because three ops share this parser.
ArgsParse no_args(EngineOp op, std::string_view text) noexcept {
    if (!detail::read_record(text, {}, {})) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{op, NoArgs{}};
}

ArgsParse register_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 2> members{
        {bearer_member, {"device_name", MemberType::optional_string, false}}};
    Values<2> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    // The length rule comes first: an overlong name sent with a bad bearer is reported as
    // too_large. A name left out keeps its slot's empty text, whose size of 0 passes.
    if (auto refusal =
            first_refusal([&] { return too_large_when(v[1].text.size() > max_device_name_length); },
                          bearer_rule(v[0]))) {
        return *refusal;
    }
    return EngineRequest{EngineOp::register_device, RegisterArgs{v[0].text, optional_text(v[1])}};
}

ArgsParse reset_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 1> members{{{"confirm", MemberType::boolean, true}}};
    Values<1> v;
    // The flag must be true: {"confirm":false} is refused just like an object without the member.
    // Nothing of it is carried on, hence NoArgs.
    if (!detail::read_record(text, members, v) || !v[0].flag) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{EngineOp::reset_identity, NoArgs{}};
}

ArgsParse encrypt_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 6> members{{bearer_member,
                                                   group_id_member,
                                                   user_id_member,
                                                   {"plaintext", MemberType::string, true},
                                                   data_kind_member,
                                                   mime_type_member}};
    Values<6> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    if (auto refusal =
            first_refusal(bearer_rule(v[0]), account_id_rule(v[1]), account_id_rule(v[2]),
                          [&] { return check_base64url_text(v[3].text); })) {
        return *refusal;
    }
    // The kind and media type are judged together, after the other fields, and the request takes
    // the pair this check returns rather than the texts read.
    auto kind = check_data_kind_and_mime(optional_text(v[4]), optional_text(v[5]));
    if (const ErrorCode* refusal = std::get_if<ErrorCode>(&kind)) {
        return *refusal;
    }
    // These names refer into `kind`, which has to stay alive until the request is built.
    const auto& [data_kind, mime] = std::get<KindAndMime>(kind);
    return EngineRequest{EngineOp::encrypt,
                         EncryptArgs{v[0].text, v[1].text, v[2].text, v[3].text, data_kind, mime}};
}

ArgsParse decrypt_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 4> members{
        {bearer_member, {"token", MemberType::string, true}, data_kind_member, mime_type_member}};
    Values<4> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    // The token is checked before the bearer, although the table lists the bearer first; the
    // table's order fixes only the slots.
    if (auto refusal = first_refusal([&] { return check_printable(v[1].text, max_token_length); },
                                     bearer_rule(v[0]))) {
        return *refusal;
    }
    auto kind = check_data_kind_and_mime(optional_text(v[2]), optional_text(v[3]));
    if (const ErrorCode* refusal = std::get_if<ErrorCode>(&kind)) {
        return *refusal;
    }
    const auto& [data_kind, mime] = std::get<KindAndMime>(kind);
    return EngineRequest{EngineOp::decrypt, DecryptArgs{v[0].text, v[1].text, data_kind, mime}};
}

ArgsParse operation_status_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 1> members{{{"request_id", MemberType::string, true}}};
    Values<1> v;
    // The id asked about obeys the same rule as a request's own id, 8 to 64 printable characters,
    // so one of 7 is a bad_request.
    if (!detail::read_record(text, members, v) || !is_valid_request_id(v[0].text)) {
        return ErrorCode::bad_request;
    }
    return EngineRequest{EngineOp::get_operation_status, OperationStatusArgs{v[0].text}};
}

// The media type of a file operation, checked with the data kind fixed to file; `mime` receives
// it when it passes.
auto file_mime_rule(const MemberValue& v, std::optional<std::string_view>& mime) {
    // `mime` is written only when this check runs and passes, so a caller may read it only after
    // first_refusal has returned no refusal.
    return [&v, &mime]() -> std::optional<ErrorCode> {
        auto kind = check_data_kind_and_mime("file", optional_text(v));
        if (const ErrorCode* refusal = std::get_if<ErrorCode>(&kind)) {
            return *refusal;
        }
        mime = std::get<KindAndMime>(kind).mime_type;
        return std::nullopt;
    };
}

ArgsParse file_encrypt_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 5> members{{bearer_member,
                                                   group_id_member,
                                                   user_id_member,
                                                   {"size", MemberType::unsigned_number, true},
                                                   mime_type_member}};
    Values<5> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    // Declared ahead of the rules because file_mime_rule keeps a reference to it; it is filled
    // while first_refusal runs.
    std::optional<std::string_view> mime;
    // Size goes first, so a file over the limit is too_large whatever its other fields hold.
    if (auto refusal = first_refusal([&] { return too_large_when(v[3].number > max_file_size); },
                                     file_mime_rule(v[4], mime), bearer_rule(v[0]),
                                     account_id_rule(v[1]), account_id_rule(v[2]))) {
        return *refusal;
    }
    return EngineRequest{EngineOp::file_encrypt_begin,
                         FileEncryptArgs{v[0].text, v[1].text, v[2].text, v[3].number, mime}};
}

ArgsParse file_decrypt_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 3> members{
        {bearer_member, {"header", MemberType::string, true}, mime_type_member}};
    Values<3> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    std::optional<std::string_view> mime;
    // The media type is judged first, then the bearer, and the header text last.
    if (auto refusal = first_refusal(file_mime_rule(v[2], mime), bearer_rule(v[0]), [&] {
            return check_fixed_id(v[1].text, header_text_length);
        })) {
        return *refusal;
    }
    return EngineRequest{EngineOp::file_decrypt_begin, FileDecryptArgs{v[0].text, v[1].text, mime}};
}

ArgsParse file_chunk_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 3> members{{session_member,
                                                   {"index", MemberType::unsigned_number, true},
                                                   {"data", MemberType::string, true}}};
    Values<3> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    // The length test precedes the base64url check, so overlong data is refused without its
    // characters being examined. The index has no rule here: any unsigned 64-bit number is passed
    // on.
    if (auto refusal =
            first_refusal([&] { return too_large_when(v[2].text.size() > max_chunk_data_length); },
                          [&] { return check_fixed_id(v[0].text, session_text_length); },
                          [&] { return check_base64url_text(v[2].text); })) {
        return *refusal;
    }
    return EngineRequest{EngineOp::file_chunk, FileChunkArgs{v[0].text, v[1].number, v[2].text}};
}

ArgsParse file_close_args(std::string_view text) noexcept {
    constexpr std::array<RecordMember, 1> members{{session_member}};
    Values<1> v;
    if (!detail::read_record(text, members, v)) {
        return ErrorCode::bad_request;
    }
    // A single rule needs no ordering, so it is called directly.
    if (auto refusal = check_fixed_id(v[0].text, session_text_length)) {
        return *refusal;
    }
    return EngineRequest{EngineOp::file_close, FileCloseArgs{v[0].text}};
}

}  // namespace

ArgsParse parse_request_args(EngineOp op, std::string_view args) noexcept {
    // This test skips a leading form feed, which the JSON reader does not count as whitespace;
    // such a text passes here and is then refused by read_record with the same code.
    if (!detail::opens_object(args)) {
        return ErrorCode::bad_request;
    }
    // There is no default label, so a compiler can warn about an enumerator without a case.
    switch (op) {
        case EngineOp::get_status:
        case EngineOp::create_identity:
        case EngineOp::diagnose:
            return no_args(op, args);
        case EngineOp::register_device:
            return register_args(args);
        case EngineOp::reset_identity:
            return reset_args(args);
        case EngineOp::encrypt:
            return encrypt_args(args);
        case EngineOp::decrypt:
            return decrypt_args(args);
        case EngineOp::get_operation_status:
            return operation_status_args(args);
        case EngineOp::file_encrypt_begin:
            return file_encrypt_args(args);
        case EngineOp::file_decrypt_begin:
            return file_decrypt_args(args);
        case EngineOp::file_chunk:
            return file_chunk_args(args);
        case EngineOp::file_close:
            return file_close_args(args);
    }
    // Reached only when op holds a value that none of the cases names.
    return ErrorCode::bad_request;
}

}  // namespace velmir::ipc
