#pragma once
// A dashboard reply's body read as JSON: one value, nothing but white space after it, nested at
// most kReplyDepthLimit deep (a hostile dashboard could otherwise spend hundreds of megabytes of
// the agent's memory with 4 MiB of brackets). Replies that may carry a session token are read
// into SecretJson, whose every text and node is wiped when it goes.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json-read/json_read.hpp"

namespace velmir::agent::account {

using json_read::SecretJson;

inline constexpr std::size_t kReplyDepthLimit = 64;

// None for text that is not one JSON value within the depth limit.
std::optional<nlohmann::json> parse_reply_json(std::string_view text);
std::optional<SecretJson> parse_secret_reply_json(std::string_view text);

// The member `key` of an object, or none (not an object, no such member).
template <class Json>
const Json* member_of(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The member at the end of a path of object members when it is a JSON string, else none.
template <class Json>
std::optional<std::string_view> text_at(const Json& value,
                                        std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (const std::string_view key : path) {
        at = member_of(*at, key);
        if (at == nullptr) return std::nullopt;
    }
    if (!at->is_string()) return std::nullopt;
    const auto& text = at->template get_ref<const typename Json::string_t&>();
    return std::string_view(text.data(), text.size());
}

}  // namespace velmir::agent::account
