#pragma once
// What a page posts to the native side: a command call sealed by the isolation frame (a JSON head,
// a line feed, then the sealed arguments in base64url), the ticket of a call it sent as a request
// body, or the names of the files it was dropped (JSON alone). A call sent as a request body is the
// same head, a line feed, then the sealed arguments as they are. Read and opened here, apart from
// the toolkit, so that the opener can be fuzzed and tested on its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "json-read/json_read.hpp"
#include "shell-fw/command.hpp"

namespace velmir::shell_fw {

// A text up to this size: a megabyte of text to encrypt, escaped and sealed, fits well.
inline constexpr std::size_t kMaxPageMessage = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxCommandName = 128;
inline constexpr std::size_t kMaxDropNames = 4096;
// A call's head (its kind, command, the frame's call numbers and the seal's nonce) is a few hundred
// bytes; a longer one is refused before any of it is read.
inline constexpr std::size_t kMaxCallHead = 4096;
// What a page posts in the clear, unsealed (a call's head, a collect or a drop post), nests two
// deep and holds at most a drop's names and a few members more; a text beyond that is refused as
// soon as the reader gets there, before the seal of a call can be checked.
inline constexpr json_read::JsonLimits kClearPostLimits{.depth = 4, .values = kMaxDropNames + 16};
// A call's arguments, read once their seal opened: one object, its values nested no deeper.
inline constexpr json_read::JsonLimits kArgumentsLimits{.depth = 8};

struct SealedCall {
    std::string command;
    nlohmann::json args;  // an object
    std::array<std::uint8_t, 12> nonce{};
};

// Asks for the answer of the call whose request body was answered with this ticket.
struct CollectPost {
    std::string ticket;
};

struct DropPost {
    std::string message;
    std::vector<std::string> names;
};

enum class PageMessageError : std::uint8_t {
    Malformed,     // not a message of the page bridge's shape
    NotSealed,     // a call without the isolation frame's seal
    BadSeal,       // the seal does not open under the run's key for this command
    BadArguments,  // the opened arguments are not one JSON object
};

using PageMessage = std::variant<SealedCall, CollectPost, DropPost>;

// The hexadecimal length of a ticket: 16 random bytes.
inline constexpr std::size_t kTicketLength = 32;

Result<PageMessage, PageMessageError> read_page_message(std::string_view text,
                                                        const IsolationKey& key,
                                                        std::string_view key_text);

// A call sent as a request body: its head, a line feed, then the sealed arguments as bytes.
Result<SealedCall, PageMessageError> read_call_body(ByteView body, const IsolationKey& key,
                                                    std::string_view key_text);

// Refuses a seal seen before. A frame's nonces are its load's 8 random bytes and then a 32-bit
// counter, big-endian, so each load of a frame needs only the highest counter it has used and a
// window of the 64 below it (seals finish out of order). A page sees every seal its frame makes
// and could post one again; the guard only takes seals that opened, so no page can fill it.
class ReplayGuard {
  public:
    static constexpr std::uint32_t kWindow = 64;
    // True the first time a nonce comes; false for every later time and for a counter too far
    // below the highest one of its frame load.
    bool accept(const std::array<std::uint8_t, 12>& nonce);

  private:
    struct Seen {
        std::uint32_t highest = 0;
        std::uint64_t below = 0;  // bit i: highest - 1 - i was seen
    };
    std::mutex mutex_;
    std::map<std::uint64_t, Seen> loads_;
};

}  // namespace velmir::shell_fw
