#include "api-client/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/json_writer.hpp"
#include "bytes.hpp"

namespace velmir::api_client {
namespace {

// A record of a required string "s", a required raw value "r" and an optional string "o".
struct Record {
    std::string s;
    std::string r;
    std::optional<std::string> o;
};

std::optional<Record> read(std::string_view body) {
    static constexpr std::array<MemberRule, 3> kMembers = {{{"s"}, {"r"}, {"o", false}}};
    Record out;
    const bool ok = read_record(as_bytes(body), kMembers, [&](std::size_t i, auto& value) {
        if (i == 0) return read_string_into(value, out.s);
        if (i == 2) return (out.o = read_string(value)).has_value();
        const auto raw = read_raw_value(value);
        if (raw) out.r = std::string(*raw);
        return raw.has_value();
    });
    if (!ok) return std::nullopt;
    return out;
}

TEST(JsonRecord, ReadsMembersInAnyOrderAndKeepsRawValuesExact) {
    const auto a = read(R"( {"r" : { "v" : 1 , "w":[1, 2.5e3,"x\u0041"]} , "s":"a\"b\u00e9"} )");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->s, "a\"b\xC3\xA9");
    EXPECT_EQ(a->r, R"({ "v" : 1 , "w":[1, 2.5e3,"x\u0041"]})");
    EXPECT_FALSE(a->o);

    const struct {
        const char* body;
        const char* raw;
    } scalars[] = {
        {R"({"s":"","r":"APPROVED" })", R"("APPROVED")"},
        {R"({"s":"","r":-0.5E+2})", "-0.5E+2"},
        {R"({"s":"","r":true})", "true"},
        {R"({"s":"","r":null})", "null"},
        {R"({"s":"","r":[ ]})", "[ ]"},
    };
    for (const auto& c : scalars) {
        const auto got = read(c.body);
        ASSERT_TRUE(got) << c.body;
        EXPECT_EQ(got->r, c.raw) << c.body;
    }
}

TEST(JsonRecord, AcceptsTheArrayFormInListedOrder) {
    const auto got = read(R"(["x", {"a":1}, "y"])");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->s, "x");
    EXPECT_EQ(got->r, R"({"a":1})");
    EXPECT_EQ(got->o, "y");
}

TEST(JsonRecord, RefusesEverythingThatIsNotExactlyTheRecord) {
    const char* const cases[] = {
        R"({"s":"x"})",                // required member missing
        R"({"s":"x","r":1,"s":"y"})",  // repeated
        R"({"s":"x","r":1,"r":1})",    // repeated raw
        R"({"s":"x","r":1,"z":1})",    // not listed
        R"({"s":1,"r":1})",            // wrong type
        R"({"s":"x","r":1} x)",        // trailing text
        R"({"s":"x","r":1}})",         // trailing brace
        R"({"s":"x","r":1}{})",        // second document
        R"({"s":"x","r":tru})",        // bad literal in a raw value
        R"({"s":"x","r":{"a":tru}})",  // bad literal nested in a raw value
        R"({"s":"x","r":{"a":01}})",   // leading zero
        R"({"s":"x","r":[1,]})",       // trailing comma
        R"({"s":"x","r":{"a" 1}})",    // missing colon
        R"({"s":"x\q","r":1})",        // bad escape
        "{\"s\":\"x\xff\",\"r\":1}",   // not UTF-8
        R"(["x", 1])",                 // array too short
        R"(["x", 1, "y", "z"])",       // array too long
        R"("x")",                      // not a record
        "",
        "   ",
        R"({"s":"x","r":1)",  // unterminated
    };
    for (const char* body : cases) EXPECT_FALSE(read(body)) << body;
}

// A first look that wants one nested member: other members are skipped whatever they hold, the
// wanted one is read by the nested-object rules, and the document must still be one object.
std::optional<std::uint64_t> peek_version(std::string_view body) {
    static constexpr std::array<MemberRule, 1> kOuter = {{{"e"}}};
    static constexpr std::array<MemberRule, 1> kInner = {{{"v"}}};
    std::optional<std::uint64_t> version;
    const bool ok = read_record(
        as_bytes(body), kOuter,
        [&](std::size_t, auto& outer) {
            return read_nested_object(
                outer, kInner,
                [&](std::size_t, auto& inner) {
                    std::uint64_t v = 0;
                    if (inner.get_uint64().get(v)) return false;
                    version = v;
                    return true;
                },
                UnlistedMembers::Skip);
        },
        UnlistedMembers::Skip);
    return ok ? version : std::nullopt;
}

TEST(JsonRecord, SkipsUnlistedMembersWhenAskedTo) {
    EXPECT_EQ(peek_version(R"({"x":[1,{"y":2}],"e":{"w":"a","v":18446744073709551615},"z":null})"),
              18'446'744'073'709'551'615u);
    const char* const refused[] = {
        R"({"x":1})",                    // wanted member missing
        R"({"e":{"v":1},"e":{"v":1}})",  // wanted member repeated
        R"({"e":{"v":1,"v":1}})",        // nested member repeated
        R"({"e":{"w":1}})",              // nested member missing
        R"({"e":{"v":-1}})",             // not an unsigned integer
        R"({"e":{"v":1.0}})",            // nor a fraction
        R"({"e":[1]})",                  // a nested array is no object
        R"({"e":{"v":1}} x)",            // trailing text
    };
    for (const char* body : refused) EXPECT_FALSE(peek_version(body)) << body;
    // The same record without the skip is refused for its extra member.
    static constexpr std::array<MemberRule, 1> kOuter = {{{"e"}}};
    EXPECT_FALSE(
        read_record(as_bytes(R"({"e":1,"x":1})"), kOuter, [](std::size_t, auto&) { return true; }));
}

TEST(JsonWriter, WritesCompactObjectsWithEscapedStrings) {
    JsonObjectWriter writer;
    writer.string_member("a", "q\"b\\c\n\x01\x1f/\xC3\xA9");
    writer.number_member("n", 18'446'744'073'709'551'615u);
    writer.string_member("e", "");
    EXPECT_EQ(std::move(writer).finish(), R"({"a":"q\"b\\c\u000a\u0001\u001f/)"
                                          "\xC3\xA9"
                                          R"(","n":18446744073709551615,"e":""})");
    EXPECT_EQ(JsonObjectWriter().finish(), "{}");
}

TEST(JsonWriter, WhatItWritesReadsBackTheSame) {
    std::string nasty;
    for (int c = 1; c < 0x80; ++c) nasty.push_back(static_cast<char>(c));
    JsonObjectWriter writer;
    writer.string_member("s", nasty);
    writer.number_member("r", 7);
    const auto got = read(std::move(writer).finish());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->s, nasty);
}

}  // namespace
}  // namespace velmir::api_client
