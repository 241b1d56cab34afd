#include "json_reader.hpp"

#include <bitset>
#include <cstring>
#include <limits>

#include "base/byte_scan.hpp"
#include "base/utf8.hpp"

namespace velmir::ipc_proto::detail {
namespace {

// Nesting deeper than this is refused, so that skipping a value needs no recursion and a fixed
// amount of memory whatever the input.
constexpr std::size_t kMaxDepth = 1024;

// Enough for the records read here (the largest lists six members).
constexpr std::size_t kMaxMembers = 32;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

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
        // A control byte or a reverse solidus ends the read; a byte of 0x80 or above must begin
        // well-formed UTF-8.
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
    return true;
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
    std::bitset<kMaxDepth> in_object;
    std::size_t depth = 0;
    std::string_view ignored_name;
    for (;;) {
        // Here a value starts.
        if (take('{') || take('[')) {
            if (depth == kMaxDepth) {
                return false;
            }
            const bool object = at_[-1] == '{';
            in_object[depth++] = object;
            skip_whitespace();
            if (!take(object ? '}' : ']')) {
                if (object && !read_member_name(ignored_name)) {
                    return false;
                }
                continue;
            }
            --depth;
        } else if (!skip_scalar()) {
            return false;
        }
        // Here a value has ended: close containers until one continues with a comma.
        for (;;) {
            if (depth == 0) {
                raw = std::string_view(start, static_cast<std::size_t>(at_ - start));
                return true;
            }
            skip_whitespace();
            const bool object = in_object[depth - 1];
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
            --depth;
        }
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
