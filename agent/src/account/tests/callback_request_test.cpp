// What one request to the loopback listener means: only a well-formed callback with this
// attempt's state counts, and nothing a local program sends can pass for one.
#include "account/callback_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::agent::account {
namespace {

using namespace std::string_literals;

// Feeds raw request text and the expected state to parse_callback_request and checks the kind it
// returns and, for a callback that counts, the code. The first test covers the requests that mean
// something, the second changes a good request in one way or another until it means nothing, and
// the third sits on the length limit. The parser gets all it needs as arguments, so no listener
// runs and the tests share only this constant. The state mixes both letter cases, digits, '-' and
// '_'.
const std::string kState = "Ab0-_Ab0-_Ab0-_Ab0-_Ab0-_Ab0-_Ab0-_Ab0-_xyz";  // 43 characters

std::string request_line(const std::string& target, const std::string& rest = " HTTP/1.1") {
    // The space before the version is part of rest, so a caller can vary the spacing as well as
    // the version.
    return "GET " + target + rest + "\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(CallbackRequest, AValidCallbackGivesItsCodeOrItsError) {
    struct Case {
        std::string query;
        CallbackKind kind;
    };
    // The order of the parameters does not matter, and unknown ones are passed over even when
    // escaped or empty. Error names are compared with their case: access_denied is Denied, while
    // Access_denied falls through to Failed like any other name.
    const Case cases[] = {
        {"state=" + kState + "&code=abc", CallbackKind::Code},
        {"code=abc&state=" + kState, CallbackKind::Code},
        {"state=" + kState + "&code=abc&scope=a%20b&x=", CallbackKind::Code},
        {"state=" + kState + "&error=access_denied", CallbackKind::Denied},
        {"state=" + kState + "&error=state_invalid", CallbackKind::WrongBrowser},
        {"state=" + kState + "&error=state_mismatch", CallbackKind::WrongBrowser},
        {"state=" + kState + "&error=state_not_found", CallbackKind::WrongBrowser},
        {"state=" + kState + "&error=state_security_mismatch", CallbackKind::WrongBrowser},
        {"state=" + kState + "&error=server_error", CallbackKind::Failed},
        {"state=" + kState + "&error=Access_denied", CallbackKind::Failed},
    };
    for (const Case& c : cases) {
        const std::string request = request_line("/callback?" + c.query);
        const auto outcome = parse_callback_request(request, kState);
        EXPECT_EQ(outcome.kind, c.kind) << c.query;
        // The code stays empty for the error kinds, so the error's text never turns up as a code.
        EXPECT_EQ(outcome.code, c.kind == CallbackKind::Code ? "abc" : "") << c.query;
    }
    // Only the request line counts: a bare LF ends it too, and HTTP/1.0 is a version 1.
    const std::string bare_lf = "GET /callback?state=" + kState + "&code=z HTTP/1.0\n";
    EXPECT_EQ(parse_callback_request(bare_lf, kState).code, "z");
}

TEST(CallbackRequest, AnythingElseIsNothingHere) {
    const std::string ok = "state=" + kState + "&code=abc";
    // Same length as the real state with only the last character changed, z to A, so it is the
    // content that has to be compared.
    const std::string other_state = kState.substr(0, 42) + "A";
    const std::string too_long(257, 'a');
    // From the top: no request line, wrong path, wrong method, wrong version or spacing, wrong
    // state, then missing, doubled, conflicting or malformed parameters. The last entry needs its
    // s suffix, since a plain literal would end at the NUL and lose the rest of the line.
    const std::string requests[] = {
        "",
        "\r\n\r\n",
        request_line("/favicon.ico"),
        request_line("/callback"),
        request_line("/callback?"),
        request_line("/callbackx?" + ok),
        request_line("/Callback?" + ok),
        "POST /callback?" + ok + " HTTP/1.1\r\n\r\n",
        "get /callback?" + ok + " HTTP/1.1\r\n\r\n",
        request_line("/callback?" + ok, " HTTP/2"),
        request_line("/callback?" + ok, " HTTP/1.1 "),
        request_line("/callback?" + ok, "  HTTP/1.1"),
        "GET  /callback?" + ok + " HTTP/1.1\r\n\r\n",
        "GET /callback?" + ok + "\r\n\r\n",
        request_line("/callback?state=" + other_state + "&code=abc"),
        request_line("/callback?state=" + kState.substr(0, 42) + "&code=abc"),
        request_line("/callback?state=" + kState + "x&code=abc"),
        request_line("/callback?code=abc"),
        request_line("/callback?state=" + kState),
        request_line("/callback?state=" + kState + "&code=abc&error=access_denied"),
        request_line("/callback?state=" + kState + "&code=abc&code=abd"),
        request_line("/callback?state=" + kState + "&state=" + kState + "&code=abc"),
        request_line("/callback?" + ok + "&flag"),
        request_line("/callback?" + ok + "&"),
        request_line("/callback?state=" + kState + "&&code=abc"),
        request_line("/callback?state=" + kState + "&code="),
        request_line("/callback?state=" + kState + "&code=a%41"),
        request_line("/callback?state=" + kState + "&code=a.b"),
        request_line("/callback?state=" + kState + "&code=" + too_long),
        request_line("/callback?state=" + kState + "&error="),
        request_line("/callback?state=" + kState + "&error=a+b"),
        request_line("/callback?STATE=" + kState + "&code=abc"),
        "GET /callback?state=" + kState + "&code=ab\0c HTTP/1.1\r\n\r\n"s,
    };
    for (const std::string& request : requests) {
        EXPECT_EQ(parse_callback_request(request, kState).kind, CallbackKind::NotFound) << request;
    }
    // With an empty expected state even a well-formed callback is refused.
    EXPECT_EQ(parse_callback_request(request_line("/callback?" + ok), "").kind,
              CallbackKind::NotFound);
}

TEST(CallbackRequest, ValuesUpTo256CharactersCount) {
    // The limit is inclusive: 256 characters come back whole, while the 257 of the test above are
    // refused.
    const std::string longest(256, 'a');
    const std::string request = request_line("/callback?state=" + kState + "&code=" + longest);
    const auto outcome = parse_callback_request(request, kState);
    EXPECT_EQ(outcome.kind, CallbackKind::Code);
    EXPECT_EQ(outcome.code, longest);
}

}  // namespace
}  // namespace velmir::agent::account
