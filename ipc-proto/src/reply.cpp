/*
 * Turns a successful result or an error into a framed JSON reply. Both builders describe the
 * object in a generic lambda that write_reply_frame runs twice, first to count the bytes and then
 * to fill a buffer of that size, so the lambda must give the same output both times. A success
 * reply's result is a variant: it is visited, its fields are walked by for_each_member, and the
 * PutMember overload for the field's type picks the JSON form.
 */
#include "ipc-proto/reply.hpp"

#include <variant>

#include "base/byte_scan.hpp"
#include "ipc-proto/limits.hpp"
#include "reply_frame.hpp"
#include "result_records.hpp"

namespace velmir::ipc_proto {
namespace {

using detail::RecordMember;

std::string_view operation_status_name(OperationStatus status) noexcept {
    switch (status) {
        case OperationStatus::pending:
            return "pending";
        case OperationStatus::done:
            return "done";
        case OperationStatus::failed:
            return "failed";
    }
    // Reached when the value matches no enumerator, for example after a cast from a number; it
    // then reads as failed.
    return "failed";
}

// The pointer parameter is there for deduction: it carries the variant's alternatives into Results
// and is not dereferenced, so a null one will do.
template <class... Results>
consteval bool all_written_by_their_tables(const std::variant<Results...>*) {
    return (detail::fields_fit_members<Results, detail::WriteFit>() && ...);
}
static_assert(all_written_by_their_tables(static_cast<const OpResult*>(nullptr)));

// A megabyte token would otherwise be scanned for escapes twice, measured and written.
static_assert(free_of_json_escapes(kTokenCharacters));

// One member of a result, each field as its member's JSON type wants it.
template <class Json>
struct PutMember {
    Json& json;

    void operator()(const RecordMember& m, std::string_view text) const {
        json.string_member(m.name, text);
    }
    void operator()(const RecordMember& m, const std::optional<std::string_view>& text) const {
        json.string_member(m.name, text);
    }
    // Skips escaping, so the text must hold nothing that JSON would escape.
    void operator()(const RecordMember& m, detail::Verbatim text) const {
        json.verbatim_string_member(m.name, text.text);
    }
    void operator()(const RecordMember& m, std::span<const std::uint8_t> bytes) const {
        json.bytes_member(m.name, bytes);
    }
    void operator()(const RecordMember& m, RegistrationState state) const {
        json.string_member(m.name, registration_state_name(state));
    }
    void operator()(const RecordMember& m, OperationStatus status) const {
        json.string_member(m.name, operation_status_name(status));
    }
    void operator()(const RecordMember& m, const std::optional<ErrorCode>& code) const {
        json.string_member(m.name, code ? std::optional(error_code_name(*code)) : std::nullopt);
    }
    // Without this overload a 32-bit field would be ambiguous, since its conversions to
    // std::uint64_t and to bool rank equally.
    void operator()(const RecordMember& m, std::uint32_t number) const {
        json.number_member(m.name, number);
    }
    void operator()(const RecordMember& m, std::uint64_t number) const {
        json.number_member(m.name, number);
    }
    void operator()(const RecordMember& m, const std::optional<std::uint64_t>& number) const {
        json.number_member(m.name, number);
    }
    void operator()(const RecordMember& m, bool flag) const { json.bool_member(m.name, flag); }
    // The field is a marker without a value of its own here: the array's one element is the same
    // constant that goes out as "v".
    void operator()(const RecordMember& m, detail::ProtocolVersions) const {
        json.key(m.name);
        json.begin_array();
        json.element();
        json.number(kProtocolVersion);
        json.end_array();
    }
    // Writes not even the key, so the member is missing from the object rather than null.
    void operator()(const RecordMember&, detail::Absent) const {}
};

}  // namespace

// The limit counts the JSON text without the length prefix; a text of exactly that size still
// passes.
ReplyWrite serialize_reply(const SuccessReply& reply, std::uint64_t limit) noexcept {
    return detail::write_reply_frame(limit, [&](auto& json) {
        json.begin_object();
        json.number_member("v", kProtocolVersion);
        json.string_member("id", reply.id);
        json.bool_member("ok", true);
        json.key("result");
        json.begin_object();
        std::visit(
            [&](const auto& result) {
                detail::for_each_member(result,
                                        PutMember<std::remove_reference_t<decltype(json)>>{json});
            },
            reply.result);
        json.end_object();
        json.end_object();
    });
}

ReplyWrite build_error_reply(std::optional<std::string_view> id, ErrorCode code,
                             std::string_view message,
                             std::optional<std::uint32_t> retry_after_seconds) noexcept {
    return detail::write_reply_frame(kErrorReplyLimit, [&](auto& json) {
        json.begin_object();
        json.number_member("v", kProtocolVersion);
        json.string_member("id", id);
        json.bool_member("ok", false);
        json.key("error");
        json.begin_object();
        json.string_member("code", error_code_name(code));
        json.string_member("message", message);
        // Presence decides, not the value: a delay of 0 is written, while none leaves the member
        // out.
        if (retry_after_seconds) {
            json.number_member("retry_after_seconds", *retry_after_seconds);
        }
        json.end_object();
        json.end_object();
    });
}

}  // namespace velmir::ipc_proto
