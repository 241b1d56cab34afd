#pragma once
// What one request to the browser sign-in's loopback listener means for the attempt waiting on
// it: only "GET /callback?..." with this attempt's state counts; the rest (probes, the browser's
// icon request, reloads with another state) is "nothing here" and the attempt keeps waiting.

#include <cstdint>
#include <string_view>

namespace velmir::agent::account {

enum class CallbackKind : std::uint8_t {
    NotFound,      // not a callback of this attempt
    WrongBrowser,  // the dashboard found the sign-in was started in another browser
    Denied,        // the person cancelled in the browser ("access_denied")
    Failed,        // any other error the dashboard or the provider sent back
    Code,          // the one-time token to exchange
};

struct CallbackOutcome {
    CallbackKind kind = CallbackKind::NotFound;
    std::string_view code;  // Code only: a view into the request text
};

// The request line must be exactly "GET <target> HTTP/1.x" with single spaces and a target
// "/callback?<query>"; every "&"-separated piece of the query holds "="; "state", "code" and
// "error" appear at most once each with 1 to 256 characters of A-Z a-z 0-9 "-" "_" (no
// percent-decoding); other keys are skipped. The state must equal `expected_state`, compared in
// time that does not depend on where they differ; exactly one of "code" and "error" must be
// there. Headers and any body are not looked at.
CallbackOutcome parse_callback_request(std::string_view request, std::string_view expected_state);

}  // namespace velmir::agent::account
