/*
 * Reads both kinds of reply through the json_read readers under one shared nesting limit, so plain
 * and secret replies are refused at the same depth.
 */
#include "account/reply_json.hpp"

namespace velmir::agent::account {
namespace {

constexpr json_read::JsonLimits kReplyLimits{.depth = kReplyDepthLimit};

}  // namespace

std::optional<nlohmann::json> parse_reply_json(std::string_view text) {
    return json_read::read_json(text, kReplyLimits);
}

std::optional<SecretJson> parse_secret_reply_json(std::string_view text) {
    return json_read::read_secret_json(text, kReplyLimits);
}

}  // namespace velmir::agent::account
