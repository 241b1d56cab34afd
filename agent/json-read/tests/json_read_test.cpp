// The reader of outside JSON takes exactly what the generic reader takes, to the same value, with
// its bulk runs checked as strictly as character-at-a-time reading checks them.
#include "json-read/json_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmir::json_read {
namespace {

using nlohmann::json;

// The verdict and value of the generic reader, which this one must match.
void expect_same_as_generic(const std::string& text) {
    const json generic = json::parse(text, nullptr, false);
    const auto read = read_json(text);
    ASSERT_EQ(read.has_value(), !generic.is_discarded()) << testing::PrintToString(text);
    if (read) {
        EXPECT_EQ(*read, generic) << testing::PrintToString(text);
        // Number kinds are part of the value the callers look at (a retry time is unsigned).
        EXPECT_EQ(read->dump(), generic.dump()) << testing::PrintToString(text);
    }
}

TEST(JsonRead, TakesWhatTheGenericReaderTakesToTheSameValue) {
    const std::vector<std::string> texts = {
        R"({"v":1,"id":"agent-000000000001","ok":true,"result":{"token":"VEL:1:abc"}})",
        R"({"a":[1,-2,3.5,-0,0.0,1e3,1E-3,-1.5e+2,18446744073709551615,18446744073709551616]})",
        R"([-9223372036854775808,-9223372036854775809,1e400,123456789012345678901234567890])",
        R"([true,false,null,"",{},[],[[]],{"":{}}])",
        " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\r\n ",
        R"({"k":1,"k":2,"k":{"x":"last"}})",  // the last value of a key given twice
        R"({"b":1,"a":2,"\u0000":3})",
        R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20AC\uD83D\uDE00","\u0000"])",
        R"(["a\nb","\\","text ending in an escape\n","\u00e9 then more text after it"])",
        "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"]",
        "\xEF\xBB\xBF{\"after a mark\":1}",
        "\"a string alone\"",
        "5",
        "null",
        // Refused by both.
        "",
        " ",
        "\xEF\xBB\xBF",
        "\xEF\xBB{}",
        "{",
        "}",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "{\"a\":1 \"b\":2}",
        "[1 2]",
        "[1}",
        "{\"a\":1]",
        "{}{}",
        "{} x",
        "[01]",
        "[-]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[1e+]",
        "[+1]",
        "[1-2]",
        "[1.5.5]",
        "[0x10]",
        "[Infinity]",
        "[NaN]",
        "[tru]",
        "[nul]",
        "[falsey]",
        "[True]",
        "tru",
        "[\"unterminated]",
        "\"",
        "[\"bad escape \\x\"]",
        "[\"bad escape \\U0041\"]",
        "[\"short \\u12\"]",
        "[\"not hex \\u12G4\"]",
        "[\"escape at the run's end \\",
        "[\"escape at the run's end \\\"]",
        "[\"lone low \\uDC00\"]",
        "[\"lone high \\uD800\"]",
        "[\"high then text \\uD800x\"]",
        "[\"high then high \\uD800\\uD800\"]",
        "[\"high then escape \\uD800\\n\"]",
        "[\"high at the end \\uD800\\u\"]",
        "[\"tab\there\"]",
        "[\"newline\nhere\"]",
        "[\"delete \x7F is fine\"]",
        "[\"\x1F\"]",
        "['single']",
        "{\"a\":1}\xFF",
        "\xFF",
    };
    for (const std::string& text : texts) expect_same_as_generic(text);
}

// Every kind of byte that stops a run, at every place in a run long enough for the wide scan,
// and at its very end.
TEST(JsonRead, RunsAreCheckedWhereverTheirStopFalls) {
    const std::vector<std::string> pieces = {
        "\\n",
        "\\u00e9",
        "\\uD83D\\uDE00",
        "\xC3\xA9",
        "\xF0\x9F\x98\x80",
        "\x01",
        "\x1F",
        "\\",
        "\\q",
        "\xFF",
        "\xC0\x80",          // overlong
        "\xED\xA0\x80",      // a surrogate written out
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short
        "\x80",              // a continuation alone
    };
    for (const std::string& piece : pieces) {
        for (std::size_t place = 0; place <= 40; ++place) {
            const std::string body = std::string(place, 'a') + piece + std::string(40 - place, 'b');
            expect_same_as_generic("[\"" + body + "\"]");
            expect_same_as_generic("{\"" + body + "\":0}");
            expect_same_as_generic("[\"" + std::string(place, 'a') + piece + "\"]");
        }
    }
}

TEST(JsonRead, AZeroByteIsRefusedWhereTheGenericReaderWouldStop) {
    using namespace std::string_literals;
    for (const std::string& text : {"{}\0"s, "{}\0junk"s, "[1]\0]"s, "[\"a\0\"]"s, "\0"s}) {
        EXPECT_FALSE(read_json(text)) << testing::PrintToString(text);
    }
}

TEST(JsonRead, DeepAndLargeDocumentsAreReadWithoutRecursion) {
    constexpr std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const auto read = read_json(deep);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->is_array());
    EXPECT_FALSE(read_json(std::string(depth, '[') + std::string(depth - 1, ']')));

    // A megabyte of text with an escape every so often reads back to what was written.
    std::string text;
    for (int i = 0; text.size() < (1U << 20); ++i) {
        text += std::string(static_cast<std::size_t>(i % 97), 't');
        text += i % 3 == 0 ? "\"" : i % 3 == 1 ? "\xC3\xA9" : "\n";
    }
    const json document = {{"text", text}, {"groupId", "g"}};
    const auto back = read_json(document.dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, document);
}

TEST(JsonRead, LimitsOfDepthAndValuesRefuseWhatGoesBeyondThem) {
    struct Case {
        std::string text;
        JsonLimits limits;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"[]", {.depth = 1}, true},
        {"[1]", {.depth = 1}, true},
        {"[[]]", {.depth = 1}, false},
        {"[[]]", {.depth = 2}, true},
        {R"({"a":{}})", {.depth = 1}, false},
        {R"({"a":{}})", {.depth = 2}, true},
        {R"({"a":[1,{"b":[]}]})", {.depth = 4}, true},
        {R"({"a":[1,{"b":[]}]})", {.depth = 3}, false},
        {"5", {.depth = 0}, true},
        {"[]", {.depth = 0}, false},
        {"{}", {.depth = 0}, false},
        // A container's brackets inside a string are text.
        {R"(["[[[[{{{{"])", {.depth = 1}, true},
        // Values: the document, every element and every member's value.
        {"5", {.values = 1}, true},
        {"[]", {.values = 1}, true},
        {"[1,2]", {.values = 3}, true},
        {"[1,2]", {.values = 2}, false},
        {R"({"a":1,"b":[2]})", {.values = 4}, true},
        {R"({"a":1,"b":[2]})", {.values = 3}, false},
        // A key given twice counts each time it is read.
        {R"({"a":1,"a":2})", {.values = 2}, false},
        {R"({"a":1,"a":2})", {.values = 3}, true},
        // Refused where the limit is met, before the rest is looked at.
        {"[[[" + std::string(100, '!'), {.depth = 2}, false},
    };
    for (const Case& c : cases) {
        const auto read = read_json(c.text, c.limits);
        EXPECT_EQ(read.has_value(), c.taken) << c.text;
        if (read) EXPECT_EQ(*read, json::parse(c.text)) << c.text;
    }

    // Sixty-four megabytes of brackets cost no more than the bracket the limit is met at.
    const std::string deep(64U << 20, '[');
    EXPECT_FALSE(read_json(deep, {.depth = 64}));
    std::string flat = "[0";
    for (int i = 0; i < 100000; ++i) flat += ",0";
    flat += "]";
    EXPECT_FALSE(read_json(flat, {.values = 1000}));
    EXPECT_TRUE(read_json(flat, {.values = 100002}));
}

// A document for secrets holds what the plain one holds, within the same limits.
TEST(JsonRead, ASecretDocumentHoldsWhatThePlainOneHolds) {
    const std::vector<std::string> texts = {
        R"({"token":"abc","data":{"session":{"token":"t\u00e9\n"}},"n":[1,-2,3.5,1e400]})",
        R"({"k":1,"k":"last"})",
        "\xEF\xBB\xBF[true,null,\"\"]",
        "[[[[]]]]",
        "{\"a\":1,}",
        "[\"\\uD800\"]",
        std::string("{}\0", 3),
    };
    for (const std::string& text : texts) {
        for (const JsonLimits limits : {JsonLimits{}, JsonLimits{.depth = 3}}) {
            const auto plain = read_json(text, limits);
            const auto secret = read_secret_json(text, limits);
            ASSERT_EQ(secret.has_value(), plain.has_value()) << testing::PrintToString(text);
            if (secret) EXPECT_EQ(std::string_view(secret->dump()), plain->dump()) << text;
        }
    }
}

TEST(JsonRead, ASettingsFileMayRefuseAKeyItsOuterObjectGivesTwice) {
    struct Case {
        std::string text;
        bool taken;
    };
    const std::vector<Case> cases = {
        {R"({"a":1,"b":2})", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":1,"b":{"c":1},"a":2})", false},
        // Only the outermost object's keys count.
        {R"({"a":{"b":1,"b":2}})", true},
        {R"([{"a":1,"a":2}])", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_json(c.text, {.root_keys_once = true}).has_value(), c.taken) << c.text;
        EXPECT_TRUE(read_json(c.text)) << c.text;
    }
}

}  // namespace
}  // namespace velmir::json_read
