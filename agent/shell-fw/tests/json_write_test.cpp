// Answers to pages are written to the generic writer's very text, whatever the strings hold.
#include "shell-fw/json_write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmir::shell_fw {
namespace {

// Compares the project's JSON writer with the library's own dump, byte for byte, between a prefix
// and a suffix. The test sends strings with escapes and broken UTF-8, then numbers, nesting,
// binary and large ordered documents through this one check. It is a template because json and
// ordered_json are different types.
template <class Json>
void expect_written_as_generic(const Json& value) {
    const SecureString written = json_text("prefix:", value, ":suffix");
    EXPECT_EQ(std::string_view(written),
              "prefix:" + value.dump(-1, ' ', false, Json::error_handler_t::replace) + ":suffix");
}

TEST(JsonWrite, WritesWhatTheGenericWriterWrites) {
    using nlohmann::json;
    const std::vector<std::string> texts = {
        "",
        "plain",
        "quote \" backslash \\ slash / end",
        "\b\f\n\r\t named escapes",
        std::string("\x00\x01\x1f\x7f", 4) + " others as \\u00XX, delete as it stands",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        // Not UTF-8: each invalid piece becomes U+FFFD.
        "\xFF",
        "before \xC3 after",
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 above",
        "\xC0\x80 overlong",
        "cut at the end \xE2\x82",
        std::string(100, 'a') + "\"" + std::string(100, 'b') + "\n",
    };
    for (const std::string& text : texts) {
        expect_written_as_generic(json(text));
        // An object whose key and value are both the text, so keys go through the same escaping as
        // values.
        expect_written_as_generic(json{{text, text}});
        expect_written_as_generic(json::array({text, 1, text}));
    }
    // Includes the largest unsigned and the smallest signed 64-bit integers, negative zero and
    // empty containers.
    expect_written_as_generic(json::parse(R"({"b":[1,-2,3.5,-0.0,1e300,18446744073709551615,
        -9223372036854775808,true,false,null,{},[]],"a":{"z":{"y":"x"}},"":""})"));
    expect_written_as_generic(json::binary({1, 2, 3}));
    // Members in the order they were added.
    nlohmann::ordered_json ordered;
    // Token, latency, text is not alphabetical, so a writer that sorted members would fail.
    ordered["token"] = "VEL:1:" + std::string(1 << 20, 'A');
    ordered["latency"] = {{"total_ms", 12}, {"steps", {{{"name", "engine"}, {"ms", 1.5}}}}};
    // The characters to escape come only after a megabyte of plain ones.
    ordered["text"] = std::string(1 << 20, 't') + "\n\"\xC3\xA9";
    expect_written_as_generic(ordered);
}

}  // namespace
}  // namespace velmir::shell_fw
