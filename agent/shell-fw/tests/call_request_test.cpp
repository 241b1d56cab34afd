// Who may use the call address: a POST to exactly that address from a page of the app's own
// origin, and nobody else.
#include "call_request.hpp"

#include <gtest/gtest.h>

namespace velmir::shell_fw {
namespace {

TEST(CallRequest, OnlyAPostToTheAddressFromAnAppPageIsTaken) {
    const std::string address = call_address();
    const std::optional<std::string_view> none;
    struct Case {
        std::string name;
        std::string method;
        std::string uri;
        std::optional<std::string_view> origin;
        std::optional<std::string_view> referer;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"same-origin page", "POST", address, none, "app://localhost/index.html", true},
        {"origin named", "POST", address, "app://localhost", "app://localhost/tools.html", true},
        {"GET", "GET", address, none, "app://localhost/index.html", false},
        {"PUT", "PUT", address, none, "app://localhost/index.html", false},
        {"lowercase method", "post", address, none, "app://localhost/index.html", false},
        {"empty method", "", address, none, "app://localhost/index.html", false},
        {"query", "POST", address + "?x", none, "app://localhost/index.html", false},
        {"fragment", "POST", address + "#x", none, "app://localhost/index.html", false},
        {"other path", "POST", "app://localhost/index.html", none, "app://localhost/", false},
        {"other host", "POST", "app://evil/__velmir/call", none, "app://localhost/", false},
        {"no referrer", "POST", address, none, none, false},
        // WebKit names the requesting page as the referrer whatever its policy says; a sandboxed
        // frame's origin is "null", and a no-cors request carries none.
        {"isolation frame", "POST", address, "null", "isolation-x://localhost/index.html", false},
        {"isolation frame, no-cors", "POST", address, none, "isolation-x://localhost/index.html",
         false},
        {"frame without referrer", "POST", address, "null", none, false},
        {"foreign origin", "POST", address, "https://example.com", "https://example.com/", false},
        {"own referrer, foreign origin", "POST", address, "https://example.com",
         "app://localhost/index.html", false},
        {"referrer of a lookalike host", "POST", address, none, "app://localhost.evil/", false},
        {"referrer of the bare origin", "POST", address, none, "app://localhost", false},
        {"empty origin", "POST", address, "", "app://localhost/index.html", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_own_call_request({c.method, c.uri, c.origin, c.referer}), c.taken) << c.name;
    }
}

}  // namespace
}  // namespace velmir::shell_fw
