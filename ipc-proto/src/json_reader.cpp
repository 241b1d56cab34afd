#include "json_reader.hpp"

#include <bitset>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "base/byte_scan.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace velmir::ipc_proto::detail {
namespace {

// The nesting levels a skip keeps in place; deeper ones go on the heap, one bit per level, so that
// a value nested as deep as its text allows is skipped without recursion and in memory bounded by
// the text.
constexpr std::size_t kLevelsInPlace = 1024;

// Enough for the records read here (the largest lists six members).
constexpr std::size_t kMaxMembers = 32;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Four hexadecimal digits of either case at `at`.
bool read_hex4(const char*& at, const char* end, std::uint32_t& code) noexcept {
    if (end - at < 4) {
        return false;
    }
    code = 0;
    for (int i = 0; i < 4; ++i) {
        const auto digit = hex_digit_value(at[i]);
        if (!digit) {
            return false;
        }
        code = (code << 4) | *digit;
    }
    at += 4;
    return true;
}

// The end of one escape whose reverse solidus lies just before `at`, and the character it stands
// for; none when it is not one. A \u escape of a UTF-16 surrogate must be the high half of a pair
// whose low half follows at once; the pair stands for one character.
const char* read_escape(const char* at, const char* end, char32_t& character) noexcept {
    if (at == end) {
        return nullptr;
    }
    switch (*at) {
        case '"':
        case '\\':
        case '/':
            character = static_cast<unsigned char>(*at);
            return at + 1;
        case 'b':
            character = '\b';
            return at + 1;
        case 'f':
            character = '\f';
            return at + 1;
        case 'n':
            character = '\n';
            return at + 1;
        case 'r':
            character = '\r';
            return at + 1;
        case 't':
            character = '\t';
            return at + 1;
        case 'u':
            break;
        default:
            return nullptr;
    }
    ++at;
    std::uint32_t code = 0;
    if (!read_hex4(at, end, code) || (code >= 0xDC00 && code <= 0xDFFF)) {
        return nullptr;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = 0;
        if (end - at < 2 || at[0] != '\\' || at[1] != 'u') {
            return nullptr;
        }
        at += 2;
        if (!read_hex4(at, end, low) || low < 0xDC00 || low > 0xDFFF) {
            return nullptr;
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    character = code;
    return at;
}

// The power of ten of a number's first significant digit, saturated far beyond any double: its
// sign tells a value too large for a double from one too small. A number that is zero gives 0.
long long decimal_magnitude(std::string_view number) noexcept {
    std::size_t at = number.front() == '-' ? 1 : 0;
    const std::size_t integer_start = at;
    while (at < number.size() && is_digit(number[at])) {
        ++at;
    }
    const std::string_view integer = number.substr(integer_start, at - integer_start);
    std::string_view fraction;
    if (at < number.size() && number[at] == '.') {
        const std::size_t fraction_start = ++at;
        while (at < number.size() && is_digit(number[at])) {
            ++at;
        }
        fraction = number.substr(fraction_start, at - fraction_start);
    }
    constexpr long long kSaturated = 1'000'000'000;
    long long exponent = 0;
    if (at < number.size()) {  // the exponent
        ++at;
        const bool negative = number[at] == '-';
        if (number[at] == '-' || number[at] == '+') {
            ++at;
        }
        for (; at < number.size(); ++at) {
            exponent = std::min(exponent * 10 + (number[at] - '0'), kSaturated);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    if (integer != "0") {
        return static_cast<long long>(integer.size()) - 1 + exponent;
    }
    const std::size_t first = fraction.find_first_not_of('0');
    return first == std::string_view::npos ? 0 : exponent - static_cast<long long>(first) - 1;
}

// Whether a number that follows the grammar is finite as a double.
bool finite_as_double(std::string_view number) noexcept {
    // Twenty characters without a fraction or an exponent are far inside the range.
    if (number.size() <= 20 && number.find_first_of(".eE") == std::string_view::npos) {
        return true;
    }
    double value = 0;
    const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
    return read.ec != std::errc::result_out_of_range || decimal_magnitude(number) < 0;
}

// Whether each open container is an object: the first levels in place, any deeper ones on the
// heap.
class ContainerStack {
  public:
    void push(bool object) {
        if (depth_ < kLevelsInPlace) {
            in_object_[depth_] = object;
        } else {
            deeper_.push_back(object);
        }
        ++depth_;
    }
    void pop() {
        if (--depth_ >= kLevelsInPlace) {
            deeper_.pop_back();
        }
    }
    std::size_t depth() const noexcept { return depth_; }
    bool innermost_is_object() const noexcept {
        return depth_ > kLevelsInPlace ? deeper_.back() : in_object_[depth_ - 1];
    }

  private:
    std::bitset<kLevelsInPlace> in_object_;
    std::vector<bool> deeper_;
    std::size_t depth_ = 0;
};

}  // namespace

void JsonReader::skip_whitespace() noexcept {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) {
        ++at_;
    }
}

bool JsonReader::take(char expected) noexcept {
    if (at_ == end_ || *at_ != expected) {
        return false;
    }
    ++at_;
    return true;
}

bool JsonReader::take_word(std::string_view word) noexcept {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
        return false;
    }
    at_ += word.size();
    return true;
}

bool JsonReader::read_string(std::string_view& out) noexcept {
    if (!take('"')) {
        return false;
    }
    escaped_ = false;
    const char* const start = at_;
    for (;;) {
        const char* stop = find_string_stop(at_, end_);
        if (stop == end_) {
            return false;
        }
        if (*stop == '"') {
            out = std::string_view(start, static_cast<std::size_t>(stop - start));
            at_ = stop + 1;
            return true;
        }
        // A control byte ends the read, and so does a reverse solidus unless it begins an
        // escape the full grammar takes; a byte of 0x80 or above must begin well-formed UTF-8.
        if (*stop == '\\' && grammar_ == JsonGrammar::Full) {
            char32_t ignored = 0;
            const char* const after = read_escape(stop + 1, end_, ignored);
            if (after == nullptr) {
                return false;
            }
            at_ = after;
            escaped_ = true;
            continue;
        }
        if (static_cast<unsigned char>(*stop) < 0x80) {
            return false;
        }
        const Utf8Sequence sequence =
            utf8_sequence_at(std::string_view(stop, static_cast<std::size_t>(end_ - stop)));
        if (!sequence.well_formed) {
            return false;
        }
        at_ = stop + sequence.length;
    }
}

bool JsonReader::read_unsigned(std::uint64_t& out) noexcept {
    if (at_ == end_ || !is_digit(*at_)) {
        return false;
    }
    if (*at_ == '0') {
        ++at_;
        out = 0;
    } else {
        std::uint64_t value = 0;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (at_ != end_ && is_digit(*at_)) {
            const auto digit = static_cast<std::uint64_t>(*at_ - '0');
            if (value > (max - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
            ++at_;
        }
        out = value;
    }
    // A leading zero followed by digits is not JSON; a fraction or exponent is not an integer.
    return at_ == end_ || (!is_digit(*at_) && *at_ != '.' && *at_ != 'e' && *at_ != 'E');
}

bool JsonReader::read_boolean(bool& out) noexcept {
    if (take_word("true")) {
        out = true;
        return true;
    }
    if (take_word("false")) {
        out = false;
        return true;
    }
    return false;
}

bool JsonReader::read_null() noexcept {
    return take_word("null");
}

bool JsonReader::skip_number() noexcept {
    const char* const number_start = at_;
    take('-');
    if (take('0')) {
        // A single zero: no further integer digits may follow.
    } else if (at_ != end_ && is_digit(*at_)) {
        while (at_ != end_ && is_digit(*at_)) {
            ++at_;
        }
    } else {
        return false;
    }
    auto digits = [this] {
        const char* start = at_;
        while (at_ != end_ && is_digit(*at_)) {
            ++at_;
        }
        return at_ != start;
    };
    if (take('.') && !digits()) {
        return false;
    }
    if (take('e') || take('E')) {
        if (!take('+')) {
            take('-');
        }
        if (!digits()) {
            return false;
        }
    }
    return grammar_ != JsonGrammar::Full ||
           finite_as_double(
               std::string_view(number_start, static_cast<std::size_t>(at_ - number_start)));
}

bool JsonReader::skip_scalar() noexcept {
    if (at_ == end_) {
        return false;
    }
    switch (*at_) {
        case '"': {
            std::string_view ignored;
            return read_string(ignored);
        }
        case 't':
            return take_word("true");
        case 'f':
            return take_word("false");
        case 'n':
            return take_word("null");
        default:
            return skip_number();
    }
}

bool JsonReader::read_member_name(std::string_view& name) noexcept {
    if (!read_string(name)) {
        return false;
    }
    skip_whitespace();
    if (!take(':')) {
        return false;
    }
    skip_whitespace();
    return true;
}

bool JsonReader::skip_value(std::string_view& raw) noexcept {
    const char* const start = at_;
    ContainerStack open;
    std::string_view ignored_name;
    for (;;) {
        // Here a value starts.
        if (take('{') || take('[')) {
            const bool object = at_[-1] == '{';
            open.push(object);
            skip_whitespace();
            if (!take(object ? '}' : ']')) {
                if (object && !read_member_name(ignored_name)) {
                    return false;
                }
                continue;
            }
            open.pop();
        } else if (!skip_scalar()) {
            return false;
        }
        // Here a value has ended: close containers until one continues with a comma.
        for (;;) {
            if (open.depth() == 0) {
                raw = std::string_view(start, static_cast<std::size_t>(at_ - start));
                return true;
            }
            skip_whitespace();
            const bool object = open.innermost_is_object();
            if (take(',')) {
                skip_whitespace();
                if (object && !read_member_name(ignored_name)) {
                    return false;
                }
                break;
            }
            if (!take(object ? '}' : ']')) {
                return false;
            }
            open.pop();
        }
    }
}

std::string decoded_text(std::string_view written) {
    std::string text;
    text.reserve(written.size());
    const char* at = written.data();
    const char* const end = at + written.size();
    for (;;) {
        const std::size_t run = std::string_view(at, static_cast<std::size_t>(end - at)).find('\\');
        if (run == std::string_view::npos) {
            text.append(at, end);
            return text;
        }
        text.append(at, run);
        char32_t character = 0;
        const char* const after = read_escape(at + run + 1, end, character);
        if (after == nullptr) {
            return text;  // read_string took the text: never here
        }
        append_utf8(text, character);
        at = after;
    }
}

bool read_record(std::string_view text, std::span<const RecordMember> members,
                 std::span<MemberValue> values) noexcept {
    if (members.size() > kMaxMembers || values.size() != members.size()) {
        return false;
    }
    std::bitset<kMaxMembers> seen;
    JsonReader reader(text);
    const bool parsed = read_object(reader, [&](std::string_view name) {
        std::size_t index = 0;
        while (index < members.size() && members[index].name != name) {
            ++index;
        }
        if (index == members.size() || seen[index]) {
            return false;
        }
        seen[index] = true;
        MemberValue& value = values[index];
        switch (members[index].type) {
            case MemberType::String:
                value.present = true;
                return reader.read_string(value.text);
            case MemberType::OptionalString:
                if (reader.read_null()) {
                    return true;
                }
                value.present = true;
                return reader.read_string(value.text);
            case MemberType::UnsignedNumber:
                value.present = true;
                return reader.read_unsigned(value.number);
            case MemberType::Boolean:
                value.present = true;
                return reader.read_boolean(value.flag);
            case MemberType::AnyValue:
                value.present = true;
                return reader.skip_value(value.text);
            case MemberType::OptionalUnsignedNumber:
            case MemberType::List:
                return false;  // no request lists one
        }
        return false;
    });
    if (!parsed) {
        return false;
    }
    reader.skip_whitespace();
    if (!reader.at_end()) {
        return false;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].required && !seen[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace velmir::ipc_proto::detail
