#include "base/settings_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmir {
namespace {

// The names the parser is told to accept; another name gives UnknownKey. OTHER_KEY shows that the
// VELMIR_ prefix is not what makes a key known.
constexpr std::array<std::string_view, 3> kKeys = {"VELMIR_A", "VELMIR_B", "OTHER_KEY"};

using Kind = SettingsFileErrorKind;

std::string describe(const Result<std::vector<SettingsLine>, SettingsFileError>& r) {
    if (!r) {
        return "error " + std::to_string(static_cast<int>(r.error().kind)) + " line " +
               std::to_string(r.error().line);
    }
    std::string out;
    for (const SettingsLine& l : *r) {
        out += l.key + "=" + l.value + "@" + std::to_string(l.line) + ";";
    }
    return out;
}

// Expected errors go through describe as well, so the table does not depend on the number behind a
// kind.
std::string error_text(Kind kind, std::size_t line) {
    return describe(SettingsFileError{kind, line});
}

// Where a text has two faults, the earlier line is reported, and within a line a bad value comes
// before an unknown key: "NOPE= 1" is Malformed although NOPE is not in kKeys. Keys are compared
// as written, so an indent or a blank before the equals sign makes them unknown.
TEST(SettingsFile, ReadsLinesByTheSharedRules) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty file", "", ""},
        {"only a mark, blanks and comments", "\xEF\xBB\xBF\n  \n\t# note\n   # indented\n", ""},
        {"plain pairs, numbered from 1", "VELMIR_A=1\n\nVELMIR_B=two words\n",
         "VELMIR_A=1@1;VELMIR_B=two words@3;"},
        {"crlf ends", "# c\r\nVELMIR_A=x\r\nVELMIR_B=y\r\n", "VELMIR_A=x@2;VELMIR_B=y@3;"},
        {"no final line feed", "VELMIR_A=x", "VELMIR_A=x@1;"},
        {"value keeps later equals signs", "VELMIR_A=a=b==", "VELMIR_A=a=b==@1;"},
        {"empty value is kept as given", "VELMIR_A=\n", "VELMIR_A=@1;"},
        {"quotes inside a value are ordinary", "VELMIR_A=it's \"x\"", "VELMIR_A=it's \"x\"@1;"},
        {"a key without the prefix", "OTHER_KEY=v", "OTHER_KEY=v@1;"},
        {"a mark only at the very start", "VELMIR_A=1\n\xEF\xBB\xBFVELMIR_B=2",
         error_text(Kind::UnknownKey, 2)},
        {"not utf-8", "VELMIR_A=\xC3\n", error_text(Kind::NotUtf8, 0)},
        {"utf-16 file", std::string("\xFF\xFEV\0", 4), error_text(Kind::NotUtf8, 0)},
        {"no equals sign", "VELMIR_A=1\nVELMIR_B\n", error_text(Kind::Malformed, 2)},
        {"blank before the value", "VELMIR_A= 1", error_text(Kind::Malformed, 1)},
        {"blank after the value", "VELMIR_A=1 ", error_text(Kind::Malformed, 1)},
        {"lone carriage return at the end", "VELMIR_A=1\r", error_text(Kind::Malformed, 1)},
        {"carriage return inside a value", "VELMIR_A=1\r2\n", error_text(Kind::Malformed, 1)},
        {"no-break space after the value", "VELMIR_A=1\xC2\xA0", error_text(Kind::Malformed, 1)},
        {"ideographic space before the value", "VELMIR_A=\xE3\x80\x80x",
         error_text(Kind::Malformed, 1)},
        {"double-quoted value", "VELMIR_A=\"x\"", error_text(Kind::Malformed, 1)},
        {"single-quoted value", "VELMIR_A='x'", error_text(Kind::Malformed, 1)},
        {"tab inside a value", "VELMIR_A=a\tb", error_text(Kind::Malformed, 1)},
        {"delete inside a value", "VELMIR_A=a\x7F", error_text(Kind::Malformed, 1)},
        {"c1 control inside a value",
         "VELMIR_A=a\xC2\x9F"
         "b",
         error_text(Kind::Malformed, 1)},
        {"first character past the c1 block", "VELMIR_A=a\xC2\xA1", "VELMIR_A=a\xC2\xA1@1;"},
        {"blank before the equals sign", "VELMIR_A =1", error_text(Kind::UnknownKey, 1)},
        {"indented key", " VELMIR_A=1", error_text(Kind::UnknownKey, 1)},
        {"line starting with equals", "=1", error_text(Kind::UnknownKey, 1)},
        {"key in another case", "velmir_a=1", error_text(Kind::UnknownKey, 1)},
        {"malformed value is found before the unknown key", "NOPE= 1",
         error_text(Kind::Malformed, 1)},
        {"repeated key", "VELMIR_A=1\nVELMIR_A=1", error_text(Kind::RepeatedKey, 2)},
        {"repeated after an empty value", "VELMIR_A=\nVELMIR_A=tpm",
         error_text(Kind::RepeatedKey, 2)},
        {"the first bad line wins", "VELMIR_A=1\nX\nNOPE=2", error_text(Kind::Malformed, 2)},
        {"comment lines count", "#a\n#b\n#c\nbad", error_text(Kind::Malformed, 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_settings_text(c.text, kKeys)), c.expected) << c.name;
    }
}

TEST(SettingsFile, WhiteSpaceIsUnicodes) {
    // U+2000 and U+200A are the two ends of a run of space characters.
    for (char32_t c :
         {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
          U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    }
    // U+0008 and U+000E sit just outside the run from tab to carriage return; U+200B, U+2060 and
    // U+FEFF are invisible but do not have Unicode's white space property.
    for (char32_t c : {U'\0', U'\x08', U'\x0E', U'a', U'\u200B', U'\u2060', U'\uFEFF'}) {
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace velmir
