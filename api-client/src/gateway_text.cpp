/*
 * Checks and converts the text forms exchanged with the gateway: timestamps, item hashes, request
 * ids and device names. Each check works on the whole text and gives a plain yes or no, without
 * repairing or trimming anything. Timestamps go both ways: formatting keeps milliseconds, while
 * parsing returns whole seconds since 1970. The strict millisecond check tests the shape itself
 * and leaves the calendar rules to the general parser.
 */
#include "api-client/gateway_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "base/base64url.hpp"
#include "base/civil_date.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "text_checks.hpp"

namespace velmir::api_client {

namespace {

bool is_leap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked. February has 29 days in 2000 and
// 2024, but 28 in 1900.
unsigned days_in_month(std::int64_t year, unsigned month) {
    constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool in_alphabet(std::string_view text) {
    return std::ranges::all_of(text, is_base64url_char);
}

// Decodes one code point of well-formed UTF-8 at `at`, moving past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte, and each following byte adds six. For E2
    // 82 AC, two bytes follow and the mask is 0x0F: 0x2 becomes 0x82, then 0x20AC.
    std::uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        cp = (cp << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3Fu);
    }
    at += extra + 1;
    return cp;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string format_rfc3339_millis(std::uint64_t millis_since_epoch) {
    const CivilDate date =
        civil_from_days(static_cast<std::int64_t>(millis_since_epoch / 86'400'000));
    // For 90061001 the day count is 1 and the second of the day 3661, which prints as
    // 1970-01-02T01:01:01.001Z.
    const std::uint64_t second_of_day = (millis_since_epoch / 1000) % 86'400;
    std::array<char, 40> out{};
    const int n = std::snprintf(out.data(), out.size(), "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                                static_cast<long long>(date.year), date.month, date.day,
                                static_cast<unsigned>(second_of_day / 3600),
                                static_cast<unsigned>(second_of_day / 60 % 60),
                                static_cast<unsigned>(second_of_day % 60),
                                static_cast<unsigned>(millis_since_epoch % 1000));
    return {out.data(), static_cast<std::size_t>(n)};
}

// Reads all digits from start up to, but not including, end. The length is not limited here; the
// calls below pass two digits, so the value stays within 99.
std::optional<unsigned> parse_two_digits(std::string_view text, std::size_t start,
                                         std::size_t end) {
    if (start >= end || end > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = start; i < end; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

std::optional<std::int64_t> parse_rfc3339_utc(std::string_view text) {
    if (text.empty() || text.back() != 'Z') return std::nullopt;
    std::string_view main = text.substr(0, text.size() - 1);
    // A fraction may have any number of digits, but is cut off rather than rounded: 05.999Z and
    // 05Z give the same second.
    if (const std::size_t dot = main.find('.'); dot != std::string_view::npos) {
        const std::string_view fraction = main.substr(dot + 1);
        if (fraction.empty() || !std::ranges::all_of(fraction, is_digit)) return std::nullopt;
        main = main.substr(0, dot);
    }
    if (main.size() != 19 || main[4] != '-' || main[7] != '-' || main[10] != 'T' ||
        main[13] != ':' || main[16] != ':') {
        return std::nullopt;
    }
    // The year is read in two halves: 20 and 24 give 20 * 100 + 24 = 2024.
    const auto year_high = parse_two_digits(main, 0, 2);
    const auto year_low = parse_two_digits(main, 2, 4);
    const auto month = parse_two_digits(main, 5, 7);
    const auto day = parse_two_digits(main, 8, 10);
    const auto hour = parse_two_digits(main, 11, 13);
    const auto minute = parse_two_digits(main, 14, 16);
    const auto second = parse_two_digits(main, 17, 19);
    if (!year_high || !year_low || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    const std::int64_t year = *year_high * 100 + *year_low;
    // The month range must be tested before days_in_month uses it. A leap second, written as 60,
    // is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::int64_t seconds =
        days_from_civil(year, *month, *day) * 86'400 + *hour * 3600 + *minute * 60 + *second;
    // Times before 1970 are refused: 1969-12-31T23:59:59Z would be -1.
    if (seconds < 0) return std::nullopt;
    return seconds;
}

bool is_valid_item_hash(std::string_view text) {
    for (std::string_view prefix : {std::string_view("ih1."), std::string_view("ihf1.")}) {
        // The length must match exactly, 47 characters with the first prefix and 48 with the
        // second. Only the alphabet of the rest is checked; nothing is decoded.
        if (text.size() == prefix.size() + 43 && text.starts_with(prefix)) {
            return in_alphabet(text.substr(prefix.size()));
        }
    }
    return false;
}

bool is_valid_request_id(std::string_view text) {
    const auto id = parse_uuid(text);
    // Version 4 in the high nibble of byte 6, the RFC 4122 variant (10xx) in byte 8.
    return id && id->bytes[6] >> 4 == 4 && id->bytes[8] >> 6 == 2;
}

bool is_valid_device_name(std::string_view text) {
    // The UTF-8 check has to come first: next_code_point reads following bytes without looking at
    // the end of the text.
    if (text.empty() || !is_valid_utf8(text)) return false;
    std::size_t units = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t cp = next_code_point(text, at);
        if (units == 0) first = cp;
        last = cp;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        // Length is counted in UTF-16 units, where a code point above U+FFFF takes two: 50 such
        // emoji fit the limit of 100, 51 do not.
        units += cp > 0xFFFF ? 2 : 1;
    }
    return units <= 100 && !is_white_space(first) && !is_white_space(last);
}

bool is_valid_millis_timestamp(std::string_view text) {
    if (text.size() != 24) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Builds the expected character for each position, with '0' standing for any digit. This
        // demands exactly three fraction digits, which the parser alone would not.
        const char want = i == 4 || i == 7     ? '-'
                          : i == 10            ? 'T'
                          : i == 13 || i == 16 ? ':'
                          : i == 19            ? '.'
                          : i == 23            ? 'Z'
                                               : '0';
        if (want == '0' ? !is_digit(text[i]) : text[i] != want) return false;
    }
    // The shape alone lets 2023-02-29T00:00:00.000Z through; the parser refuses it because that
    // day does not exist.
    return parse_rfc3339_utc(text).has_value();
}

}  // namespace velmir::api_client
