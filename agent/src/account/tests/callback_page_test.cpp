// The listener's four pages, byte for byte: what the browser shows is fixed text, and the head
// forbids everything a page could do beyond showing it. One response is written out whole; the
// others share its frame with their own status, title and paragraph.
#include "account/callback_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::agent::account {
namespace {

// Compares the full text of callback_response for pairs of status and page with text built in the
// test. The helper makes a response from a status line, a title and a paragraph. The first test
// checks one pair against a response typed out by hand, so a slip in the shared frame cannot hide
// behind the helper. The second test then uses the helper for its pairs, that same one included.
// The tests share no state and can run in any order.
std::string expected(const std::string& status_line, const std::string& title,
                     const std::string& paragraph) {
    // The title goes in twice, as the tab's title and as the heading. The markup and style around
    // the texts take 253 bytes, so the nothing-here page is 253 + 2 * 18 + 46 = 335 bytes long.
    const std::string body =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
        "</title><style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;"
        "padding:0 1rem;color:#1f2933}h1{font-size:1.25rem}</style></head><body><h1>" +
        title + "</h1><p>" + paragraph + "</p></body></html>";
    // Content-Length is the size of the finished body in bytes, so a new title or paragraph
    // changes this header too.
    return status_line + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; base-uri "
           "'none'; form-action 'none'; frame-ancestors 'none'\r\nCache-Control: no-store\r\n"
           "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: "
           "close\r\n\r\n" +
           body;
}

TEST(CallbackPage, TheNothingHerePageIsExactlyThisResponse) {
    // The 335 is typed in, not computed: an edit to the page's text or style has to change it here
    // as well.
    EXPECT_EQ(
        callback_response(CallbackStatus::NotFound, CallbackPage::NothingHere),
        "HTTP/1.1 404 Not Found\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: 335\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; base-uri "
        "'none'; form-action 'none'; frame-ancestors 'none'\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n"
        "\r\n"
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Nothing to do "
        "here</title><style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem "
        "auto;padding:0 1rem;color:#1f2933}h1{font-size:1.25rem}</style></head><body><h1>Nothing "
        "to do here</h1><p>This page belongs to the Velmir app's sign-in.</p></body></html>");
}

TEST(CallbackPage, EachPageIsItsFixedResponse) {
    EXPECT_EQ(callback_response(CallbackStatus::NotFound, CallbackPage::NothingHere),
              expected("HTTP/1.1 404 Not Found", "Nothing to do here",
                       "This page belongs to the Velmir app's sign-in."));
    // Status and page are separate arguments. The same page goes out under 400 as under 404, and
    // only the status line differs.
    EXPECT_EQ(callback_response(CallbackStatus::BadRequest, CallbackPage::NothingHere),
              expected("HTTP/1.1 400 Bad Request", "Nothing to do here",
                       "This page belongs to the Velmir app's sign-in."));
    // A sign-in that failed is still answered with 200; only the page tells the user so.
    EXPECT_EQ(callback_response(CallbackStatus::Ok, CallbackPage::Failure),
              expected("HTTP/1.1 200 OK", "Signing in to Velmir did not work",
                       "Go back to the Velmir app to see why, and try again."));
    EXPECT_EQ(
        callback_response(CallbackStatus::Ok, CallbackPage::WrongBrowser),
        expected("HTTP/1.1 200 OK", "Finish the sign-in in the browser it started in",
                 "This browser did not start this sign-in, so it was stopped to keep your account "
                 "safe. To use this browser, go back to the Velmir app, click Copy sign-in link, "
                 "and paste that link into this browser's address bar. Do not copy the address of "
                 "the Google or GitHub page. Velmir is still waiting."));
    EXPECT_EQ(callback_response(CallbackStatus::Ok, CallbackPage::Success),
              expected("HTTP/1.1 200 OK", "You are signed in to Velmir",
                       "You can close this tab and go back to the Velmir app."));
}

}  // namespace
}  // namespace velmir::agent::account
