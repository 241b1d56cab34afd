#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::api_client {

// YYYY-MM-DDTHH:MM:SS.mmmZ for milliseconds since 1970, UTC.
std::string format_rfc3339_millis(std::uint64_t millis_since_epoch);

// Whole seconds since 1970 of YYYY-MM-DDTHH:MM:SS[.fraction]Z, UTC only; nothing before 1970.
std::optional<std::int64_t> parse_rfc3339_utc(std::string_view text);

// The bytes [start, end) of `text`, all decimal digits, as a number.
std::optional<unsigned> parse_two_digits(std::string_view text, std::size_t start, std::size_t end);

// "ih1." or "ihf1." followed by 43 base64url characters.
bool is_valid_item_hash(std::string_view text);

// A lowercase UUID of version 4 and the RFC 4122 variant, 36 bytes.
bool is_valid_request_id(std::string_view text);

// Not empty, no Unicode white space at either end, at most 100 UTF-16 units, no C0 or C1
// control characters and no DEL.
bool is_valid_device_name(std::string_view text);

// The shape YYYY-MM-DDTHH:MM:SS.mmmZ that the engine writes, and a real time after 1970.
bool is_valid_millis_timestamp(std::string_view text);

}  // namespace velmir::api_client
