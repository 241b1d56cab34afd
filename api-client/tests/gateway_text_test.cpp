/*
 * Pins down the text rules for values exchanged with the gateway: times, item hashes, request ids
 * and device names. Each test feeds plain strings to one or two functions and needs no gateway or
 * order of calls. Accepted and refused samples often sit right next to each other, so a rule that
 * drifts by one character or one unit shows up.
 */
#include "api-client/gateway_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::api_client {
namespace {

TEST(Rfc3339, FormatsMillisecondsSince1970) {
    EXPECT_EQ(format_rfc3339_millis(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_rfc3339_millis(1'700'000'000'123), "2023-11-14T22:13:20.123Z");
    // The year 2000 is a leap year because it divides by 400, so 29 February must come out and not
    // 1 March.
    EXPECT_EQ(format_rfc3339_millis(951'782'400'000), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(format_rfc3339_millis(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
    // One millisecond after the last moment of 9999 the year grows to five digits. It is neither
    // cut nor refused, so the output is not always 24 characters long.
    EXPECT_EQ(format_rfc3339_millis(253'402'300'800'000), "10000-01-01T00:00:00.000Z");
}

TEST(Rfc3339, ParsesUtcTimesAndDropsFractions) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // Results are whole seconds: 22:13:20.123 gives 1'700'000'000 and the .123 is lost. A fraction
    // may have three digits, nine digits or be absent.
    const Case cases[] = {
        {"2024-01-01T00:00:00Z", 1'704'067'200},
        {"2024-01-01T00:00:00.123456789Z", 1'704'067'200},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T10:00:00.000Z", 1'709'200'800},
        {"2000-02-29T00:00:00.000Z", 951'782'400},
        {"2023-11-14T22:13:20.123Z", 1'700'000'000},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_utc(c.text), c.seconds) << c.text;
}

TEST(Rfc3339, RefusesEveryOtherForm) {
    // The rows without a note sit just outside a range, such as month 13, day 00 or hour 24, or
    // break the fixed width. The row "+024" keeps the right length, so it is caught only if each
    // year character must be a digit.
    const char* const cases[] = {
        "",
        "Z",
        "2023-02-29T10:00:00.000Z",  // not a leap year
        "2100-02-29T10:00:00.000Z",  // century, not a leap year
        "2024-04-31T10:00:00.000Z",  // April has 30 days
        "1969-12-31T23:59:59.999Z",  // before 1970
        "2024-01-01T00:00:60Z",      // no leap second
        "2024-13-01T00:00:00Z",
        "2024-00-01T00:00:00Z",
        "2024-01-00T00:00:00Z",
        "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z",
        "2024-01-01t00:00:00Z",       // lower-case t
        "2024-01-01T00:00:00z",       // lower-case z
        "2024-01-01T00:00:00+01:00",  // offset
        "2024-01-01 00:00:00Z",       // space
        "2024-01-01T00:00Z",          // no seconds
        "2024-01-01T00:00:00.Z",      // empty fraction
        "2024-01-01T00:00:00.1a2Z",   // fraction not digits
        "2024-1-01T00:00:00Z",
        "+024-01-01T00:00:00Z",
        "2024-01-01T00:00:00",
    };
    // The check is on whether a value is present, so a wrong parse to 0 would still fail the test;
    // 0 itself is a valid result for the start of 1970.
    for (const char* text : cases) EXPECT_FALSE(parse_rfc3339_utc(text)) << text;
}

TEST(Rfc3339, TwoDigitFieldsAreDigitsOnly) {
    // The two numbers are the start and the end after the last digit: 1 and 3 pick "07" out of
    // "x07y". In the two-character text "07" the same range runs past the end and must be refused,
    // not read.
    EXPECT_EQ(parse_two_digits("x07y", 1, 3), 7u);
    EXPECT_FALSE(parse_two_digits("x+7y", 1, 3));
    EXPECT_FALSE(parse_two_digits("07", 1, 3));
}

TEST(MillisTimestamp, NeedsTheExactWrittenShape) {
    EXPECT_TRUE(is_valid_millis_timestamp("2024-05-01T12:00:01.000Z"));
    EXPECT_FALSE(is_valid_millis_timestamp("2024-05-01T12:00:01Z"));
    // This text has 24 characters, just like the valid one, so a length check alone would let it
    // through; the final Z must be checked too.
    EXPECT_FALSE(is_valid_millis_timestamp("2024-05-01T12:00:01.0000"));
    EXPECT_FALSE(is_valid_millis_timestamp("2024-05-01T12:00:01.00Z"));
    // The shape is right but the day does not exist, so the calendar is checked as well as the
    // layout.
    EXPECT_FALSE(is_valid_millis_timestamp("2023-02-29T10:00:00.000Z"));
    EXPECT_FALSE(is_valid_millis_timestamp("1969-12-31T23:59:59.999Z"));
}

const std::string k43(43, 'A');

TEST(ItemHash, AcceptsOnlyTheTwoForms) {
    EXPECT_TRUE(is_valid_item_hash("ih1." + k43));
    // The accepted samples cover "-", "_", lower case and digits, the marks of the URL-safe base64
    // alphabet. After either prefix exactly 43 characters must follow, here 42 plus 1.
    EXPECT_TRUE(is_valid_item_hash("ihf1." + std::string(42, '-') + "_"));
    EXPECT_TRUE(is_valid_item_hash("ih1." + std::string(42, 'z') + "9"));
    // The rows ending in "=" and "+" also have 43 characters after the prefix, so they fail on the
    // character and not on the length.
    const std::string refused[] = {"ih1." + std::string(42, 'A'),
                                   "ih1." + std::string(44, 'A'),
                                   "IH1." + k43,
                                   "ih2." + k43,
                                   "ihf1." + std::string(42, 'A'),
                                   "ih1." + std::string(42, 'A') + "=",
                                   "ih1." + std::string(42, 'A') + "+",
                                   ""};
    for (const std::string& text : refused) EXPECT_FALSE(is_valid_item_hash(text)) << text;
}

TEST(RequestId, IsALowercaseVersionFourUuid) {
    // The third group must start with 4 and the fourth with a variant digit; a, 8 and b are shown
    // here, with 7 and c refused below.
    EXPECT_TRUE(is_valid_request_id("123e4567-e89b-42d3-a456-426614174000"));
    EXPECT_TRUE(is_valid_request_id("00000000-0000-4000-8000-000000000000"));
    EXPECT_TRUE(is_valid_request_id("ffffffff-ffff-4fff-bfff-ffffffffffff"));
    // The row with the moved dash still has 36 characters in total, so it tests the dash positions
    // and not the length.
    const char* const refused[] = {
        "123E4567-E89B-42D3-A456-426614174000",   // capitals
        "123e4567-e89b-12d3-a456-426614174000",   // version 1
        "123e4567-e89b-42d3-c456-426614174000",   // variant c
        "123e4567-e89b-42d3-7456-426614174000",   // variant 7
        "123e4567e89b-42d3-a456-4266141740000",   // dash moved
        "123e4567-e89b-42d3-a456-42661417400",    // short
        "123e4567-e89b-42d3-a456-4266141740000",  // long
        "123e4567-e89b-42d3-a456-42661417400g",   // not hex
    };
    for (const char* text : refused) EXPECT_FALSE(is_valid_request_id(text)) << text;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(DeviceName, CountsUtf16UnitsAndRefusesControlsAndOuterSpace) {
    const std::string surrogate_pair = "\xF0\x9F\x98\x80";  // U+1F600
    // The limit is 100 UTF-16 units, not bytes or characters. The emoji takes two units, so 50 of
    // them make 100 and pass while 51 make 102 and fail; 100 letters of two bytes each are 200
    // bytes but only 100 units.
    const std::string accepted[] = {
        std::string(100, 'a'),  repeat(surrogate_pair, 50), "Office PC", "Büro-Rechner", "a",
        repeat("\xC3\xA9", 100)};
    for (const std::string& name : accepted) EXPECT_TRUE(is_valid_device_name(name)) << name;
    // Control characters are refused anywhere, including U+0085 and U+009B, which take two bytes
    // in UTF-8. Space is refused only at the ends, where U+00A0 and U+3000 count as space too.
    const std::string refused[] = {
        "",
        std::string(101, 'a'),
        repeat(surrogate_pair, 51),
        "trailing ",
        " leading",
        "tab\tinside",
        "nel\xC2\x85inside",  // U+0085
        "csi\xC2\x9Binside",  // U+009B
        "del\x7Finside",
        "nbsp\xC2\xA0",      // U+00A0 at the end
        "\xE3\x80\x80ideo",  // U+3000 at the start
        "   ",
        "bad\xFFutf8",
    };
    for (const std::string& name : refused) EXPECT_FALSE(is_valid_device_name(name)) << name;
}

}  // namespace
}  // namespace velmir::api_client
