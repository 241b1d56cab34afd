#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace velmir::api_client {

struct MemberRule {
    std::string_view name;
    bool required = true;
};

// Reads one member's value; false refuses the record.
using MemberReader = std::function<bool(std::size_t index, simdjson::ondemand::value& value)>;

// Members a record does not list: refused (the rule of every gateway record), or skipped whatever
// their values (a first look at a record that only wants one member).
enum class UnlistedMembers : std::uint8_t { Refuse, Skip };

// Reads a gateway record strictly: one JSON object holding exactly the listed members (each at
// most once, the required ones present) in any order, or a JSON array of exactly as many values
// in the listed order, and nothing but white space after it.
bool read_record(std::span<const std::uint8_t> body, std::span<const MemberRule> members,
                 const MemberReader& on_member, UnlistedMembers unlisted = UnlistedMembers::Refuse);

// The same rules for an object nested as a member's value (never the array form).
bool read_nested_object(simdjson::ondemand::value& value, std::span<const MemberRule> members,
                        const MemberReader& on_member,
                        UnlistedMembers unlisted = UnlistedMembers::Refuse);

// A string value with its escapes decoded.
std::optional<std::string> read_string(simdjson::ondemand::value& value);

// Like read_string, into `out`; false when the value is not a string.
bool read_string_into(simdjson::ondemand::value& value, std::string& out);

// Any value, checked against the JSON grammar throughout, as its exact text without the white
// space around it.
std::optional<std::string_view> read_raw_value(simdjson::ondemand::value& value);

}  // namespace velmir::api_client
