#pragma once
// A file session's id: 16 random bytes the engine draws, named by their 22-character base64url
// text in JSON requests and raw in chunk batch frames.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ipc-proto/limits.hpp"

namespace velmir::ipc_proto {

// A type of its own: the same 16 bytes as a group or user id, never taken for one.
struct SessionId {
    std::array<std::uint8_t, kSessionIdSize> bytes{};

    friend bool operator==(const SessionId&, const SessionId&) = default;
};

// The 22-character base64url text of a session id, as the JSON requests carry it.
std::array<char, kSessionTextLength> session_id_text(const SessionId& id) noexcept;

// The id that a JSON request's session text names: exactly the text session_id_text writes (22
// characters of the alphabet, the bits after the 16th byte zero), or none.
std::optional<SessionId> parse_session_id(std::string_view text) noexcept;

}  // namespace velmir::ipc_proto
