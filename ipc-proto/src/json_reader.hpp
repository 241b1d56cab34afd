#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmir::ipc_proto::detail {

// Which texts a reader takes.
enum class JsonGrammar : std::uint8_t {
    // A request's: no string holds an escape, so that every string is used in place.
    Request,
    // Any JSON text, as the agent's reader of outside JSON takes it: valid escapes and numbers
    // whose value is finite as a double (a larger one is refused there).
    Full,
};

// A strict JSON reader over text held by the caller. Strings are taken in place, raw control
// characters and malformed UTF-8 refused. Under the request grammar a string that holds a reverse
// solidus (an escape) is refused, so every string read is a view into the text exactly as its
// bytes stand; under the full grammar a string read is its text as written, escapes undecoded,
// and escaped() says whether it held one. Every value is checked against the grammar, also the
// ones that are only skipped.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text, JsonGrammar grammar = JsonGrammar::Request) noexcept
        : at_(text.data()), end_(text.data() + text.size()), grammar_(grammar) {}

    // Space, tab, line feed and carriage return (a form feed is not JSON whitespace).
    void skip_whitespace() noexcept;
    bool at_end() const noexcept { return at_ == end_; }
    bool next_is(char c) const noexcept { return at_ != end_ && *at_ == c; }
    const char* position() const noexcept { return at_; }
    // Consumes the next byte when it is `expected`.
    bool take(char expected) noexcept;

    bool read_string(std::string_view& out) noexcept;
    // Whether the last string read held an escape (only ever under the full grammar).
    bool escaped() const noexcept { return escaped_; }
    // A JSON integer from 0 to 2^64 - 1: no sign, fraction or exponent.
    bool read_unsigned(std::uint64_t& out) noexcept;
    bool read_boolean(bool& out) noexcept;
    bool read_null() noexcept;
    // One whole value of any kind, nested to any depth without recursion (levels past the first
    // 1,024 take a bit each on the heap); `raw` receives its exact text.
    bool skip_value(std::string_view& raw) noexcept;
    // A member's name and its colon, with the whitespace around the colon.
    bool read_member_name(std::string_view& name) noexcept;

  private:
    bool skip_scalar() noexcept;
    bool skip_number() noexcept;
    bool take_word(std::string_view word) noexcept;

    const char* at_;
    const char* end_;
    JsonGrammar grammar_;
    bool escaped_ = false;
};

// The text of a string the full grammar read (read_string's view), its escapes decoded: each
// stands for its character in UTF-8, a surrogate pair for the one character it makes.
std::string decoded_text(std::string_view written);

// The test that comes before any parse of a request or its args: after ASCII whitespace, form
// feed included, the text opens an object.
inline bool opens_object(std::string_view text) noexcept {
    const std::size_t start = text.find_first_not_of(" \t\n\f\r");
    return start != std::string_view::npos && text[start] == '{';
}

// Reads one object at the reader's place. For each member it calls on_member(name) with the
// reader placed at the member's value; on_member reads the value and returns false to fail.
template <class OnMember>
bool read_object(JsonReader& reader, OnMember&& on_member) {
    reader.skip_whitespace();
    if (!reader.take('{')) {
        return false;
    }
    reader.skip_whitespace();
    if (reader.take('}')) {
        return true;
    }
    for (;;) {
        std::string_view name;
        if (!reader.read_member_name(name) || !on_member(name)) {
            return false;
        }
        reader.skip_whitespace();
        if (!reader.take(',')) {
            return reader.take('}');
        }
        reader.skip_whitespace();
    }
}

// The kinds of member a fixed record lists.
enum class MemberType : std::uint8_t {
    String,                  // a string
    OptionalString,          // a string or null (null reads as absent)
    UnsignedNumber,          // 0 to 2^64 - 1
    OptionalUnsignedNumber,  // the same or null (results only)
    Boolean,
    List,      // an array, kept as its exact text (results only)
    AnyValue,  // any JSON value, kept as its exact text
};

// `required`: in a request's record, that the member must be there; in a result's, that it is
// always written (an optional one is left out when it has no value).
struct RecordMember {
    std::string_view name;
    MemberType type;
    bool required;
};

struct MemberValue {
    bool present = false;
    std::string_view text;  // string members and raw values
    std::uint64_t number = 0;
    bool flag = false;
};

// Reads a whole text (leading and trailing JSON whitespace allowed) as one object holding only
// listed members, each at most once, each required one present and each of its listed type.
// `values` has one slot per listed member.
bool read_record(std::string_view text, std::span<const RecordMember> members,
                 std::span<MemberValue> values) noexcept;

}  // namespace velmir::ipc_proto::detail
