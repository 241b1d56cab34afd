#pragma once
// A dashboard session token: the secret the agent sends as the engine's "bearer" and in the
// dashboard's "Authorization" header. It lives in heap memory that is zero-filled over its whole
// capacity whenever it goes (replaced, moved from, released), never inside the object itself the
// way a short string would be, so no copy of it stays behind in freed memory.

#include <cstdint>
#include <string_view>

#include "base/secure_bytes.hpp"

namespace velmir::agent::account {

class SessionToken {
  public:
    SessionToken() = default;
    explicit SessionToken(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // A secret is never copied by accident: a copy is made only where it is asked for by name.
    SessionToken(const SessionToken&) = delete;
    SessionToken& operator=(const SessionToken&) = delete;
    SessionToken(SessionToken&&) noexcept = default;
    SessionToken& operator=(SessionToken&&) noexcept = default;
    ~SessionToken() = default;

    SessionToken copy() const { return SessionToken(text()); }

    std::string_view text() const noexcept {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    operator std::string_view() const noexcept { return text(); }  // NOLINT: implicit view
    const char* begin() const noexcept { return text().data(); }
    const char* end() const noexcept { return text().data() + text().size(); }
    bool empty() const noexcept { return bytes_.empty(); }

  private:
    SecureBytes bytes_;  // its allocator wipes every block it returns
};

}  // namespace velmir::agent::account
