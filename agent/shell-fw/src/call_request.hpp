#pragma once
// The road of a page's long calls: the sealed call goes as the body of a request to one address of
// the app's own scheme, whose answer is a ticket; the page collects the call's answer with the
// ticket through its post. A megabyte posted as text costs WebKit far more than the same bytes as
// a request body. Who may use the address is decided here, apart from the toolkit, so that the
// rule can be tested and fuzzed on its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "page_message.hpp"

namespace velmir::shell_fw {

inline constexpr std::string_view kCallPath = "/__velmir/call";
// A body over this is refused before it is read whole.
inline constexpr std::size_t kMaxCallBody = kMaxPageMessage;
// Answers held for their tickets in one window; a page collects each at once, so more means a
// page that does not, and its further calls are refused.
inline constexpr std::size_t kMaxParkedAnswers = 64;

// The address of the road, as the page bridge fetches it.
std::string call_address();

// What the request says of itself; a header it lacks is none.
struct CallRequestHead {
    std::string_view method;
    std::string_view uri;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
};

// True only for a POST to exactly the road's address from a page of the app's own origin. A
// same-origin request carries no Origin header but names its page as its referrer, which no other
// origin can forge; a page of any other origin (the isolation frame's included) names its own
// origin, or sends neither header at all when it asks for no referrer.
bool is_own_call_request(const CallRequestHead& head);

}  // namespace velmir::shell_fw
