#pragma once
// The account's shared state: the signed-in session and the browser sign-in in progress, each in
// a slot of its own. The account commands own the rules; this is where they keep their values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/secure_bytes.hpp"
#include "slot.hpp"

namespace velmir::agent {

enum class SignInMethod : std::uint8_t { Password, Google, Github };

// The signed-in account.
struct AccountSession {
    SecureBytes token;
    std::string user_id;
    std::string email;
    std::chrono::system_clock::time_point signed_in_at;
    SignInMethod method = SignInMethod::Password;
};

// The browser sign-in in progress.
struct PendingSocialSignIn {
    SecureBytes link;
};

struct AccountState {
    Slot<std::optional<AccountSession>> session;
    Slot<std::optional<PendingSocialSignIn>> social;
};

}  // namespace velmir::agent
