#pragma once
// The four pages the browser sign-in's loopback listener answers with, and the whole HTTP
// response that carries one: a fixed head that forbids scripts, frames, caching and referrers.

#include <cstdint>
#include <string>

namespace velmir::agent::account {

enum class CallbackPage : std::uint8_t { NothingHere, Failure, WrongBrowser, Success };

// 200, 400 or 404.
enum class CallbackStatus : std::uint16_t { Ok = 200, BadRequest = 400, NotFound = 404 };

// The response's bytes: the head (each line ended by CR LF, then an empty line) and the page.
std::string callback_response(CallbackStatus status, CallbackPage page);

}  // namespace velmir::agent::account
