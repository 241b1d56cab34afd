// Lines of the journal's JSON output: the records that become events, and every malformed line
// skipped without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnose/engine_events.hpp"
#include "diagnose/journal_line.hpp"

namespace velmir::agent::diagnose {
namespace {

// The count is of pieces, not bytes: a two-byte character repeated 300 times gives 600 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Only the event id is required. A missing or unusable time or message leaves an empty string, and
// a missing or unusable priority gives "info", so the record still becomes an event.
TEST(JournalLine, RecordsBecomeEvents) {
    struct Case {
        std::string line;
        EngineEvent event;
    };
    // Expected values are time, level, id and text. 4294967295 is the largest id that fits 32
    // bits. Priority "33" must be matched whole, not by its first digit, and a priority given as a
    // JSON number does not count. The stamp of twenty nines is too large for 64 bits and gives no
    // time. In the byte message, 255 is not valid UTF-8 and becomes the replacement character,
    // while 256 is no byte and empties the whole text.
    const std::vector<Case> cases = {
        {R"({"__REALTIME_TIMESTAMP":"1765700000123456","PRIORITY":"3","VELMIR_EVENT_ID":"6001","MESSAGE":"pipe server failed"})",
         {"2025-12-14T08:13:20.123456Z", "error", 6001, "pipe server failed"}},
        {R"({"PRIORITY":"0","VELMIR_EVENT_ID":"0","MESSAGE":"x"})", {"", "error", 0, "x"}},
        {R"({"PRIORITY":"4","VELMIR_EVENT_ID":"4294967295"})", {"", "warning", 4294967295U, ""}},
        {R"({"PRIORITY":"6","VELMIR_EVENT_ID":"6100","MESSAGE":"started"})",
         {"", "info", 6100, "started"}},
        // Only 0 to 3 and 4 are named; anything else is information.
        {R"({"PRIORITY":"7","VELMIR_EVENT_ID":"1"})", {"", "info", 1, ""}},
        {R"({"PRIORITY":"33","VELMIR_EVENT_ID":"1"})", {"", "info", 1, ""}},
        {R"({"PRIORITY":3,"VELMIR_EVENT_ID":"1"})", {"", "info", 1, ""}},
        {R"({"VELMIR_EVENT_ID":"1"})", {"", "info", 1, ""}},
        // The first instant, and a stamp that is no number gives no time.
        {R"({"__REALTIME_TIMESTAMP":"0","VELMIR_EVENT_ID":"1"})",
         {"1970-01-01T00:00:00.000000Z", "info", 1, ""}},
        {R"({"__REALTIME_TIMESTAMP":"-5","VELMIR_EVENT_ID":"1"})", {"", "info", 1, ""}},
        {R"({"__REALTIME_TIMESTAMP":"99999999999999999999","VELMIR_EVENT_ID":"1"})",
         {"", "info", 1, ""}},
        // A message that is not UTF-8 comes as its bytes; what is not a byte gives no text.
        {R"({"VELMIR_EVENT_ID":"2","MESSAGE":[104,105,255,33]})",
         {"", "info", 2, "hi\xEF\xBF\xBD!"}},
        {R"({"VELMIR_EVENT_ID":"2","MESSAGE":[104,256]})", {"", "info", 2, ""}},
        {R"({"VELMIR_EVENT_ID":"2","MESSAGE":{"a":1}})", {"", "info", 2, ""}},
        // Markup stays as written: nothing is decoded.
        {R"({"VELMIR_EVENT_ID":"3","MESSAGE":"&amp;lt; <b>"})", {"", "info", 3, "&amp;lt; <b>"}},
        {R"({"VELMIR_EVENT_ID":"3","MESSAGE":"a\u00e9\u20ac"})",
         {"", "info", 3, "a\xC3\xA9\xE2\x82\xAC"}},
    };
    for (const Case& c : cases) {
        const auto event = parse_journal_line(c.line);
        // Stops at the first line without an event, since the next check reads the value.
        ASSERT_TRUE(event.has_value()) << c.line;
        EXPECT_EQ(*event, c.event) << c.line;
    }
}

TEST(JournalLine, MalformedLinesAreSkipped) {
    // The id must be a JSON string of decimal digits and nothing else: signs, spaces, hexadecimal
    // and exponents are refused, and 4294967296 is one past the 32-bit limit. The \xFF is joined
    // on separately because a raw string would keep it as four characters. The last line nests
    // 100000 arrays deep, which a parser calling itself for each level might not survive.
    const std::vector<std::string> lines = {
        "",
        " ",
        "not json",
        "[]",
        "\"text\"",
        "42",
        "null",
        "{",
        R"({"VELMIR_EVENT_ID":"1")",
        R"({"VELMIR_EVENT_ID":"1"} trailing)",
        // No event id, or one that is not an unsigned 32-bit decimal number.
        R"({"MESSAGE":"no id"})",
        R"({"VELMIR_EVENT_ID":""})",
        R"({"VELMIR_EVENT_ID":"4294967296"})",
        R"({"VELMIR_EVENT_ID":"99999999999999999999999"})",
        R"({"VELMIR_EVENT_ID":"-1"})",
        R"({"VELMIR_EVENT_ID":"+1"})",
        R"({"VELMIR_EVENT_ID":" 1"})",
        R"({"VELMIR_EVENT_ID":"1 "})",
        R"({"VELMIR_EVENT_ID":"0x10"})",
        R"({"VELMIR_EVENT_ID":"1e3"})",
        R"({"VELMIR_EVENT_ID":6001})",
        R"({"VELMIR_EVENT_ID":["6001","6002"]})",
        R"({"VELMIR_EVENT_ID":null})",
        std::string(R"({"VELMIR_EVENT_ID":"1","MESSAGE":"bad )") + "\xFF" + R"("})",
        repeat("[", 100000),
    };
    for (const std::string& line : lines) {
        // Only the first 80 bytes go into a failure message, as the longest line has 100000.
        EXPECT_FALSE(parse_journal_line(line).has_value()) << line.substr(0, 80);
    }
}

// The ellipsis comes on top of the limit, so a cut text has 301 scalar values. Exactly 300 stay
// untouched.
TEST(JournalLine, LongTextsAreCutAtThreeHundredScalarValues) {
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        std::string text;
        std::string shown;
    };
    // The last row puts a four-byte character in place 300: it is kept whole, and only the "b"
    // after it gives way to the ellipsis.
    const std::vector<Case> cases = {
        {repeat("a", 300), repeat("a", 300)},
        {repeat("a", 301), repeat("a", 300) + ellipsis},
        // Counted in scalar values, not bytes: two- and four-byte characters.
        {repeat("\xC3\xA9", 300), repeat("\xC3\xA9", 300)},
        {repeat("\xF0\x9F\x94\x92", 301), repeat("\xF0\x9F\x94\x92", 300) + ellipsis},
        {repeat("a", 299) + "\xF0\x9F\x94\x92" + "b",
         repeat("a", 299) + "\xF0\x9F\x94\x92" + ellipsis},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_event_text(c.text), c.shown);

    // The same cut must apply to a message that comes in through a journal line, not only when the
    // function is called directly.
    const auto event =
        parse_journal_line(R"({"VELMIR_EVENT_ID":"1","MESSAGE":")" + repeat("x", 5000) + R"("})");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->text, repeat("x", 300) + ellipsis);
}

// Stamps are microseconds since 1970, and the fraction is padded to six digits, so a remainder of
// 1 prints as .000001. The other two cases are a leap day in a century year and the last
// microsecond before 2100.
TEST(JournalLine, TimesAreUtcWithMicroseconds) {
    EXPECT_EQ(journal_time_text(0), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(journal_time_text(951782400000001), "2000-02-29T00:00:00.000001Z");
    EXPECT_EQ(journal_time_text(4102444799999999), "2099-12-31T23:59:59.999999Z");
}

TEST(JournalOutput, LinesInOrderSkippingOthersAtMostEight) {
    // Two unusable lines come before ten good ones. They must not use up places: the result is ids
    // 1 to 8, not 1 to 6.
    std::string output = "garbage\n{\"MESSAGE\":\"no id\"}\n";
    for (int id = 1; id <= 10; ++id) {
        output += R"({"VELMIR_EVENT_ID":")" + std::to_string(id) + "\"}\n";
    }
    const auto events = events_from_journal_output(output);
    ASSERT_EQ(events.size(), kMaxEngineEvents);
    // Ids follow the order of the input, with no sorting, and those past the limit are dropped
    // from the end.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].id, i + 1);

    // A last line without its line feed still counts; blank lines do not.
    const auto last = events_from_journal_output("\n\n{\"VELMIR_EVENT_ID\":\"7\"}");
    ASSERT_EQ(last.size(), 1U);
    EXPECT_EQ(last[0].id, 7U);
    EXPECT_TRUE(events_from_journal_output("").empty());
}

}  // namespace
}  // namespace velmir::agent::diagnose
