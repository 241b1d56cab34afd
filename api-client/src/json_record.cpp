/*
 * Reads JSON records strictly on top of simdjson's On-Demand parser, which checks a value only
 * when it is visited. read_record copies the body, makes sure that one object or array is all it
 * holds, and then hands each listed member to the caller's MemberReader, by name for an object or
 * by position for an array. Inside that callback the caller uses the read_* functions to take the
 * value. The validate_* functions walk a whole subtree, for values that are passed on as raw text
 * and that nobody else would check.
 */
#include "api-client/json_record.hpp"

#include <algorithm>
#include <vector>

#include "text_checks.hpp"

namespace velmir::api_client {

namespace {

namespace od = simdjson::ondemand;

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A raw token from simdjson can run on to the start of the next token, so it may end in white
// space that is not part of the value.
std::string_view trim_trailing_space(std::string_view text) {
    while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
    return text;
}

bool only_space(std::string_view text) {
    return std::ranges::all_of(text, is_json_space);
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
    // The index moves through the grammar part by part, and the text is valid only if it ends up
    // at the very end. For "-0.5e+3" it passes the sign, the 0, ".5" and "e+3" and stops at 7, the
    // full length. For "01" it stops at 1 of 2, so the leading zero is refused.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

bool validate_value(od::value value, int depth);

// Reading each key and value is the check itself: an error that simdjson would report lazily
// surfaces only when the item is visited. Duplicate keys are not looked for.
bool validate_object(od::object object, int depth) {
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field)) return false;
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        if (!validate_value(field.value(), depth + 1)) return false;
    }
    return true;
}

bool validate_array(od::array array, int depth) {
    for (auto element : array) {
        od::value item;
        if (std::move(element).get(item)) return false;
        if (!validate_value(item, depth + 1)) return false;
    }
    return true;
}

bool validate_value(od::value value, int depth) {
    // Bounds the recursion. Callers start at 0 and each nesting step adds 1, so a value 64 levels
    // down is still accepted and one at 65 is refused.
    if (depth > 64) return false;
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::object: {
            od::object object;
            return !value.get_object().get(object) && validate_object(object, depth);
        }
        case od::json_type::array: {
            od::array array;
            return !value.get_array().get(array) && validate_array(array, depth);
        }
        case od::json_type::string: {
            std::string_view text;
            return !value.get_string().get(text);
        }
        case od::json_type::number:
            // The type is guessed from the first character alone, so a token such as "1x" arrives
            // here as a number. The full text has to be checked, and the same goes for the
            // literals below.
            return is_json_number(trim_trailing_space(value.raw_json_token()));
        case od::json_type::boolean: {
            const std::string_view token = trim_trailing_space(value.raw_json_token());
            return token == "true" || token == "false";
        }
        case od::json_type::null:
            return trim_trailing_space(value.raw_json_token()) == "null";
    }
    return false;
}

// The exact text of the document's root container, and whether only white space follows it.
template <class Container>
bool root_is_alone(std::span<const std::uint8_t> body, Container& container) {
    std::string_view raw;
    if (container.raw_json().get(raw)) return false;
    const auto* begin = reinterpret_cast<const char*>(body.data());
    // Offset of the first byte after the container, valid because raw points into the same buffer
    // as body. With {"a":1} x the rest still contains the x, so the document is refused.
    const auto after = static_cast<std::size_t>(raw.data() + raw.size() - begin);
    return after <= body.size() && only_space({begin + after, body.size() - after});
}

// Matches members by their unescaped name, so an escaped spelling of a listed key counts as that
// key. A listed member that appears twice is refused, while unlisted ones are refused or skipped
// as the caller chose. Members are handed over as they are met, so on_member may already have
// stored some of them when the result is false; the caller must discard them.
bool read_object_form(od::object object, std::span<const MemberRule> members,
                      const MemberReader& on_member, UnlistedMembers unlisted) {
    std::vector<bool> seen(members.size(), false);
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field)) return false;
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        const auto listed = std::ranges::find(members, key, &MemberRule::name);
        if (listed == members.end()) {
            if (unlisted == UnlistedMembers::Refuse) return false;
            continue;  // the iteration skips the value
        }
        const auto index = static_cast<std::size_t>(listed - members.begin());
        if (seen[index]) return false;
        seen[index] = true;
        od::value value = field.value();
        if (!on_member(index, value)) return false;
    }
    // Absence can only be known once the whole object has been read.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].required && !seen[i]) return false;
    }
    return true;
}

// The array form is positional: element i is read by rule i, and the names and the required flags
// play no part. With three rules, two elements fail at the final comparison, and a fourth element
// fails before on_member sees it.
bool read_array_form(od::array array, std::span<const MemberRule> members,
                     const MemberReader& on_member) {
    std::size_t index = 0;
    for (auto element : array) {
        od::value value;
        if (std::move(element).get(value)) return false;
        if (index == members.size() || !on_member(index, value)) return false;
        ++index;
    }
    return index == members.size();
}

}  // namespace

bool read_record(std::span<const std::uint8_t> body, std::span<const MemberRule> members,
                 const MemberReader& on_member, UnlistedMembers unlisted) {
    // simdjson reads in blocks past the end of its input, so the body is copied into a buffer with
    // padding. The copy and the parser are local: a view taken from a value inside on_member is
    // dead once this function returns.
    const simdjson::padded_string text(reinterpret_cast<const char*>(body.data()), body.size());
    od::parser parser;
    od::document document;
    if (parser.iterate(text).get(document)) return false;
    od::json_type type;
    if (document.type().get(type)) return false;
    // The container's span is measured first (that pass skips it), then it is read for real.
    const std::span<const std::uint8_t> padded(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size());
    if (type == od::json_type::object) {
        od::object object;
        if (document.get_object().get(object) || !root_is_alone(padded, object)) return false;
        // Measuring moved the document's single cursor past the container, so it has to go back
        // before the members can be read.
        document.rewind();
        return !document.get_object().get(object) &&
               read_object_form(object, members, on_member, unlisted);
    }
    if (type == od::json_type::array) {
        od::array array;
        if (document.get_array().get(array) || !root_is_alone(padded, array)) return false;
        document.rewind();
        return !document.get_array().get(array) && read_array_form(array, members, on_member);
    }
    return false;
}

// For use inside on_member, when a member is itself an object. It applies the same rules as the
// top level and needs no check for trailing text, since the enclosing object is still being read.
bool read_nested_object(od::value& value, std::span<const MemberRule> members,
                        const MemberReader& on_member, UnlistedMembers unlisted) {
    od::object object;
    return !value.get_object().get(object) &&
           read_object_form(object, members, on_member, unlisted);
}

// Returns a copy, because the view lies in the parser's own buffer. A value that is not a string,
// null included, gives nullopt.
std::optional<std::string> read_string(od::value& value) {
    std::string_view text;
    if (value.get_string().get(text)) return std::nullopt;
    return std::string(text);
}

// On failure out keeps its former value.
bool read_string_into(od::value& value, std::string& out) {
    auto text = read_string(value);
    if (text) out = std::move(*text);
    return text.has_value();
}

// Returns the value's exact source text after checking all of it. The view points into the
// document being read, not into the copy made below, so it must be copied if it is to outlive that
// document.
std::optional<std::string_view> read_raw_value(od::value& value) {
    od::json_type type;
    if (value.type().get(type)) return std::nullopt;
    if (type != od::json_type::object && type != od::json_type::array) {
        // The text is taken before validation, since reading the value moves the cursor on.
        const std::string_view raw = trim_trailing_space(value.raw_json_token());
        if (!validate_value(value, 0)) return std::nullopt;
        return raw;
    }
    std::string_view raw;
    if (type == od::json_type::object) {
        od::object object;
        if (value.get_object().get(object) || object.raw_json().get(raw)) return std::nullopt;
    } else {
        od::array array;
        if (value.get_array().get(array) || array.raw_json().get(raw)) return std::nullopt;
    }
    raw = trim_trailing_space(raw);
    // Taking the span skips the container without checking the grammar inside it, so the span
    // is read once more on its own, fully.
    const simdjson::padded_string copy(raw);
    od::parser parser;
    od::document document;
    if (parser.iterate(copy).get(document)) return std::nullopt;
    if (type == od::json_type::object) {
        od::object object;
        if (document.get_object().get(object) || !validate_object(object, 0)) return std::nullopt;
    } else {
        od::array array;
        if (document.get_array().get(array) || !validate_array(array, 0)) return std::nullopt;
    }
    return raw;
}

}  // namespace velmir::api_client
