/*
 * Reads one request line and decides what it means for the waiting sign-in. The line is first cut
 * down to its query, the query is then walked piece by piece to collect the known keys, and only
 * after the whole walk are the state and the code or error judged. Each refusal on the way gives
 * the same not-found outcome. All the work is done on views into the request, so nothing is
 * copied.
 */
#include "account/callback_request.hpp"

#include <algorithm>
#include <optional>

namespace velmir::agent::account {
namespace {

constexpr std::size_t kMaxValueLength = 256;
constexpr std::string_view kCallbackPrefix = "/callback?";

bool is_value(std::string_view text) {
    return !text.empty() && text.size() <= kMaxValueLength &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

// Collects the differing bits of every character pair instead of stopping at the first: "abc"
// against "abd" leaves 7, so the result is false. Different lengths do return early.
bool same_state(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// The three parts of the request line, or none when it is not "GET <target> HTTP/1.x".
std::optional<std::string_view> callback_query(std::string_view request) {
    // Without a line feed the whole text is taken as the line. For "GET /callback?state=s&code=c
    // HTTP/1.1" the spaces are at 3 and 28, so the target is the 24 characters from 4 and the
    // result is "state=s&code=c".
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (method != "GET" || !version.starts_with("HTTP/1.") ||
        !target.starts_with(kCallbackPrefix)) {
        return std::nullopt;
    }
    return target.substr(kCallbackPrefix.size());
}

}  // namespace

CallbackOutcome parse_callback_request(std::string_view request, std::string_view expected_state) {
    const CallbackOutcome not_found{};
    const auto query = callback_query(request);
    if (!query) return not_found;
    std::optional<std::string_view> state;
    std::optional<std::string_view> code;
    std::optional<std::string_view> error;
    std::string_view rest = *query;
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto equals = piece.find('=');
        // An empty query or a trailing "&" leaves an empty piece, which has no "=" and refuses the
        // request.
        if (equals == std::string_view::npos) return not_found;
        const std::string_view key = piece.substr(0, equals);
        const std::string_view value = piece.substr(equals + 1);
        std::optional<std::string_view>* slot = key == "state"   ? &state
                                                : key == "code"  ? &code
                                                : key == "error" ? &error
                                                                 : nullptr;
        if (slot != nullptr) {
            // A repeated key is refused rather than letting the first or last one win.
            if (slot->has_value() || !is_value(value)) return not_found;
            *slot = value;
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    // The two has_value() results are equal when both or neither are present, and both cases are
    // refused.
    if (!state || !same_state(*state, expected_state) || code.has_value() == error.has_value()) {
        return not_found;
    }
    // The code is still a view, so the caller must keep the request text alive while using it.
    if (code) return {CallbackKind::Code, *code};
    if (*error == "access_denied") return {CallbackKind::Denied, {}};
    if (*error == "state_invalid" || *error == "state_mismatch" || *error == "state_not_found" ||
        *error == "state_security_mismatch") {
        return {CallbackKind::WrongBrowser, {}};
    }
    return {CallbackKind::Failed, {}};
}

}  // namespace velmir::agent::account
