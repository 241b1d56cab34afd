// The callers' reader of engine replies. It takes the texts the agent's reader of outside JSON
// takes (the full grammar) and reads every member it knows without copying: texts are views into
// the payload, so that a decrypted text or a chunk goes no further than the reply's own buffer.
#include "ipc-proto/reply_read.hpp"

#include <tuple>
#include <utility>

#include "json_reader.hpp"
#include "result_records.hpp"

namespace velmir::ipc_proto {
namespace {

using detail::JsonGrammar;
using detail::JsonReader;
using detail::Members;

template <class R>
constexpr bool kReadByItsTable = detail::fields_fit_members<R, detail::ReadFit>();
static_assert(kReadByItsTable<StatusRead>);
static_assert(kReadByItsTable<EncryptionRead>);
static_assert(kReadByItsTable<DecryptionRead>);
static_assert(kReadByItsTable<FileEncryptStartRead>);
static_assert(kReadByItsTable<FileDecryptStartRead>);
static_assert(kReadByItsTable<ChunkRead>);
static_assert(kReadByItsTable<LatencyStepRead>);

// The value of a JSON number's text when it is a non-negative integer that fits 64 bits ("-0"
// being 0, as a reader that keeps a number's sign apart from its value takes it); none for any
// other value.
std::optional<std::uint64_t> non_negative_integer(std::string_view raw) noexcept {
    const bool negative = raw.starts_with('-');
    JsonReader digits(raw.substr(negative ? 1 : 0), JsonGrammar::Full);
    std::uint64_t value = 0;
    if (!digits.read_unsigned(value) || !digits.at_end() || (negative && value != 0)) {
        return std::nullopt;  // a fraction, an exponent, too large, or no number at all
    }
    return value;
}

// A string member's text as written, escapes and all.
struct WrittenText {
    std::string_view text;
    bool escaped = false;
};

// Each field read from the value at the reader's place: the value whatever it is, the field
// none unless it has the member's type.
bool read_field(JsonReader& reader, std::optional<WrittenText>& field) noexcept {
    field.reset();
    if (reader.next_is('"')) {
        std::string_view text;
        if (!reader.read_string(text)) {
            return false;
        }
        field = WrittenText{text, reader.escaped()};
        return true;
    }
    std::string_view ignored;
    return reader.skip_value(ignored);
}

// A text used in place: none when it was written with an escape.
bool read_field(JsonReader& reader, std::optional<std::string_view>& field) noexcept {
    std::optional<WrittenText> written;
    if (!read_field(reader, written)) {
        return false;
    }
    field.reset();
    if (written && !written->escaped) {
        field = written->text;
    }
    return true;
}

bool read_field(JsonReader& reader, std::optional<std::uint64_t>& field) noexcept {
    std::string_view raw;
    if (!reader.skip_value(raw)) {
        return false;
    }
    field = non_negative_integer(raw);
    return true;
}

bool read_field(JsonReader& reader, std::optional<bool>& field) noexcept {
    std::string_view raw;
    if (!reader.skip_value(raw)) {
        return false;
    }
    field.reset();
    if (raw == "true" || raw == "false") {
        field = raw == "true";
    }
    return true;
}

bool read_field(JsonReader& reader, std::optional<ListText>& field) noexcept {
    std::string_view raw;
    if (!reader.skip_value(raw)) {
        return false;
    }
    field.reset();
    if (raw.front() == '[') {
        field = ListText{raw};
    }
    return true;
}

// The member `name` names into its field, or its value passed over when the table has none.
template <class R>
bool read_member(JsonReader& reader, std::string_view name, R& record) noexcept {
    auto fields = Members<R>::fields(record);
    constexpr auto& list = Members<R>::kList;
    bool known = false;
    bool read = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_cast<void>(
            ((list[I].name == name ? (known = true, read = read_field(reader, std::get<I>(fields)))
                                   : false) ||
             ...));
    }
    (std::make_index_sequence<list.size()>());
    if (known) {
        return read;
    }
    std::string_view ignored;
    return reader.skip_value(ignored);
}

// One whole text as one object of R's members; none when it is no such text.
template <class R>
std::optional<R> read_object_text(std::string_view text) noexcept {
    JsonReader reader(text, JsonGrammar::Full);
    reader.skip_whitespace();
    if (!reader.next_is('{')) {
        return std::nullopt;
    }
    R record;
    if (!detail::read_object(
            reader, [&](std::string_view name) { return read_member(reader, name, record); })) {
        return std::nullopt;
    }
    reader.skip_whitespace();
    if (!reader.at_end()) {
        return std::nullopt;
    }
    return record;
}

// A fault of one of the engine's own codes: a reply that is no JSON text, or no reply.
ReplyFault engine_fault(ErrorCode code) {
    return ReplyFault{std::string(error_code_name(code)), std::nullopt};
}

// The fault a failed reply's "error" names: its code as the text it stands for, escapes decoded.
ReplyFault fault_of(std::optional<std::string_view> error) {
    ReplyFault fault = engine_fault(ErrorCode::internal);
    struct ErrorMembers {
        std::optional<WrittenText> code;
        std::optional<std::uint64_t> retry_after_seconds;
    };
    if (!error) {
        return fault;
    }
    JsonReader reader(*error, JsonGrammar::Full);
    if (!reader.next_is('{')) {
        return fault;
    }
    ErrorMembers read;
    const bool parsed = detail::read_object(reader, [&](std::string_view name) {
        if (name == "code") {
            return read_field(reader, read.code);
        }
        if (name == "retry_after_seconds") {
            return read_field(reader, read.retry_after_seconds);
        }
        std::string_view ignored;
        return reader.skip_value(ignored);
    });
    if (!parsed) {
        return fault;  // the whole reply was read already: never here
    }
    if (read.code) {
        fault.code = read.code->escaped ? detail::decoded_text(read.code->text)
                                        : std::string(read.code->text);
    }
    fault.retry_after_seconds = read.retry_after_seconds;
    return fault;
}

}  // namespace

Result<std::string_view, ReplyFault> read_reply(std::span<const std::uint8_t> payload) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    JsonReader reader(text, JsonGrammar::Full);
    reader.skip_whitespace();
    std::string_view ignored;
    if (!reader.next_is('{')) {
        if (!reader.skip_value(ignored)) {
            return engine_fault(ErrorCode::engine_unavailable);
        }
        reader.skip_whitespace();
        return engine_fault(reader.at_end() ? ErrorCode::internal : ErrorCode::engine_unavailable);
    }
    bool any_member = false;
    bool ok = false;
    std::optional<std::string_view> result;
    std::optional<std::string_view> error;
    const bool parsed = detail::read_object(reader, [&](std::string_view name) {
        any_member = true;
        std::string_view value;
        if (!reader.skip_value(value)) {
            return false;
        }
        if (name == "ok") {
            ok = value == "true";
        } else if (name == "result") {
            result = value;
        } else if (name == "error") {
            error = value;
        }
        return true;
    });
    reader.skip_whitespace();
    if (!parsed || !reader.at_end()) {
        return engine_fault(ErrorCode::engine_unavailable);
    }
    if (!any_member) {
        return engine_fault(ErrorCode::internal);
    }
    if (ok) {
        return result.value_or("null");
    }
    return fault_of(error);
}

template <class Read>
Read read_result(std::string_view result) noexcept {
    return read_object_text<Read>(result).value_or(Read{});
}

template StatusRead read_result<StatusRead>(std::string_view) noexcept;
template EncryptionRead read_result<EncryptionRead>(std::string_view) noexcept;
template DecryptionRead read_result<DecryptionRead>(std::string_view) noexcept;
template FileEncryptStartRead read_result<FileEncryptStartRead>(std::string_view) noexcept;
template FileDecryptStartRead read_result<FileDecryptStartRead>(std::string_view) noexcept;
template ChunkRead read_result<ChunkRead>(std::string_view) noexcept;

template <class Read>
std::optional<std::vector<Read>> read_list(ListText list) {
    JsonReader reader(list.text, JsonGrammar::Full);
    reader.skip_whitespace();
    if (!reader.take('[')) {
        return std::nullopt;
    }
    std::vector<Read> elements;
    reader.skip_whitespace();
    if (reader.take(']')) {
        return elements;
    }
    for (;;) {
        std::string_view element;
        if (!reader.skip_value(element)) {
            return std::nullopt;
        }
        auto read = read_object_text<Read>(element);
        if (!read) {
            return std::nullopt;
        }
        elements.push_back(*read);
        reader.skip_whitespace();
        if (reader.take(']')) {
            break;
        }
        if (!reader.take(',')) {
            return std::nullopt;
        }
        reader.skip_whitespace();
    }
    reader.skip_whitespace();
    if (!reader.at_end()) {
        return std::nullopt;
    }
    return elements;
}

template std::optional<std::vector<LatencyStepRead>> read_list<LatencyStepRead>(ListText);

}  // namespace velmir::ipc_proto
