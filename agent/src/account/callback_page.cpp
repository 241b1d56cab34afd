/*
 * Turns a page choice and a status into one complete HTTP/1.1 reply held in a single string. The
 * wording and the status line come from two independent switches, and the HTML is built before the
 * head because the head has to state its length. Nothing from the request goes into the text, and
 * no state is kept between calls.
 */
#include "account/callback_page.hpp"

#include <string_view>

namespace velmir::agent::account {
namespace {

struct PageText {
    std::string_view title;
    std::string_view paragraph;
};

// Success is returned after the switch, so a page added to the enum without its own case would get
// the success wording. The views point at string literals and stay valid after the return.
PageText text_of(CallbackPage page) {
    switch (page) {
        case CallbackPage::NothingHere:
            return {"Nothing to do here", "This page belongs to the Velmir app's sign-in."};
        case CallbackPage::Failure:
            return {"Signing in to Velmir did not work",
                    "Go back to the Velmir app to see why, and try again."};
        case CallbackPage::WrongBrowser:
            return {"Finish the sign-in in the browser it started in",
                    "This browser did not start this sign-in, so it was stopped to keep your "
                    "account safe. To use this browser, go back to the Velmir app, click Copy "
                    "sign-in link, and paste that link into this browser's address bar. Do not "
                    "copy the address of the Google or GitHub page. Velmir is still waiting."};
        case CallbackPage::Success:
            break;
    }
    return {"You are signed in to Velmir", "You can close this tab and go back to the Velmir app."};
}

std::string_view status_line(CallbackStatus status) {
    switch (status) {
        case CallbackStatus::BadRequest:
            return "HTTP/1.1 400 Bad Request\r\n";
        case CallbackStatus::NotFound:
            return "HTTP/1.1 404 Not Found\r\n";
        case CallbackStatus::Ok:
            break;
    }
    return "HTTP/1.1 200 OK\r\n";
}

}  // namespace

std::string callback_response(CallbackStatus status, CallbackPage page) {
    const auto [title, paragraph] = text_of(page);
    std::string body;
    // The texts go in without HTML escaping, which works because they are fixed literals; a new
    // one with a less-than sign or an ampersand must spell it as an entity.
    body.append("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>")
        .append(title)
        .append(
            "</title><style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem "
            "auto;padding:0 1rem;color:#1f2933}h1{font-size:1.25rem}</style></head><body><h1>")
        .append(title)
        .append("</h1><p>")
        .append(paragraph)
        .append("</p></body></html>");
    std::string response(status_line(status));
    // The length counts the body's bytes, not its characters. The policy's style-src
    // 'unsafe-inline' is what lets the page's own style block apply under default-src 'none'.
    response.append("Content-Type: text/html; charset=utf-8\r\n")
        .append("Content-Length: ")
        .append(std::to_string(body.size()))
        .append(
            "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n")
        .append("Cache-Control: no-store\r\n")
        .append("Referrer-Policy: no-referrer\r\n")
        .append("X-Content-Type-Options: nosniff\r\n")
        .append("Connection: close\r\n\r\n")
        .append(body);
    return response;
}

}  // namespace velmir::agent::account
