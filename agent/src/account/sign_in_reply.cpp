/*
 * Turns a parsed reply into a DashboardSignIn by trying fixed paths in order and testing what they
 * lead to. read_exchange_reply is the stricter entry: it settles the email and the header token
 * first, then hands over to parse_sign_in_reply. The texts found are views into the reply or the
 * header token, and are copied only into the finished result.
 */
#include "account/sign_in_reply.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace velmir::agent::account {
namespace {

using Path = std::initializer_list<std::string_view>;

// The first path that leads to a text; members of another type are passed over.
std::optional<std::string_view> first_text(const SecretJson& reply,
                                           std::initializer_list<Path> paths) {
    for (const Path path : paths) {
        // The first text wins even when it is empty or malformed: with "token" an empty string and
        // "accessToken" a good one, the empty one is returned and the reply is then refused.
        if (auto text = text_at(reply, path)) return text;
    }
    return std::nullopt;
}

}  // namespace

bool is_session_token(std::string_view token) noexcept {
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7F).
    return !token.empty() && token.size() <= kMaxSessionTokenBytes &&
           std::all_of(token.begin(), token.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

Result<DashboardSignIn, engine_client::CommandError> parse_sign_in_reply(
    const SecretJson& reply, const std::optional<SecureString>& header_token,
    std::string_view email) {
    const auto unreachable = [] {
        return engine_client::command_error(engine_client::AgentErrorCode::gateway_unreachable);
    };
    const std::optional<std::string_view> token =
        header_token ? std::optional<std::string_view>(*header_token)
                     : first_text(reply, {{"token"},
                                          {"sessionToken"},
                                          {"accessToken"},
                                          {"session", "token"},
                                          {"data", "token"},
                                          {"data", "session", "token"}});
    if (!token || !is_session_token(*token)) return unreachable();
    const auto user_id = first_text(
        reply, {{"user", "id"}, {"userId"}, {"data", "user", "id"}, {"session", "userId"}});
    // parse_uuid serves only as a test; the id is kept as the reply's own text.
    if (!user_id || !parse_uuid(*user_id)) return unreachable();
    return DashboardSignIn{SessionToken(*token), std::string(*user_id), std::string(email)};
}

bool is_reply_email(std::string_view text) noexcept {
    // Valid UTF-8 is settled before the loop, which can then take 0xC2 as the start of a two-byte
    // character.
    if (text.empty() || text.size() > kMaxEmailBytes || !is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise compare as below 0x20, and
        // every non-ASCII address would be refused.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // U+0080..U+009F: 0xC2 followed by 0x80..0x9F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0085, sent as 0xC2 0x85, ends here; U+00A9, sent as 0xC2 0xA9, passes.
            return false;
        }
    }
    return true;
}

Result<DashboardSignIn, engine_client::CommandError> read_exchange_reply(
    const SecretJson& reply, const std::optional<SecureString>& header_token) {
    const auto email = text_at(reply, {"user", "email"});
    // The header is demanded here because parse_sign_in_reply would otherwise fall back to a token
    // in the body.
    if (!email || !is_reply_email(*email) || !header_token) {
        return engine_client::command_error(engine_client::AgentErrorCode::gateway_unreachable);
    }
    return parse_sign_in_reply(reply, header_token, *email);
}

}  // namespace velmir::agent::account
