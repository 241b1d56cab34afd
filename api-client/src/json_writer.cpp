/*
 * Builds JSON text by appending straight to a string. Each member method of JsonObjectWriter
 * writes the separator and name first, then its value, and finish closes the object and gives the
 * string away.
 */
#include "api-client/json_writer.hpp"

#include <charconv>

#include "base/hex.hpp"
#include "text_checks.hpp"

namespace velmir::api {

void append_json_string(std::string& out, std::string_view value) {
    out.push_back('"');
    for (char c : value) {
        // Unsigned, so that bytes of 0x80 and above do not compare as negative and get escaped.
        // They pass through unchanged, so the input has to be UTF-8 already.
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out.append("\\u00");
            append_hex(out, ByteView(&byte, 1));
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void JsonObjectWriter::member_name(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, name);
    out_.push_back(':');
}

void JsonObjectWriter::string_member(std::string_view name, std::string_view value) {
    member_name(name);
    append_json_string(out_, value);
}

void JsonObjectWriter::number_member(std::string_view name, std::uint64_t value) {
    member_name(name);
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

std::string JsonObjectWriter::finish() && {
    out_.push_back('}');
    return std::move(out_);
}

}  // namespace velmir::api
