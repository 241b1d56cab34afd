#pragma once
// One reader of JSON texts from outside the process (what pages post, what the engine and the
// dashboard reply, the journal's lines, the agent's settings files), taking each string's runs
// without escapes as whole blocks: the generic reader builds every string one character at a
// time, which cost a fifth of the agent's time on a text of a megabyte.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secure_bytes.hpp"

namespace velmir::json_read {

// A document whose every text and node is wiped when it goes: replies that may carry a session
// token.
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecureString, bool, std::int64_t,
                                        std::uint64_t, double, WipingAllocator>;

// What a reader of outside text allows at most: arrays and objects nested (1 for "[]", 2 for
// "[[]]"), and values in all (every member's value and every element counted, the whole document
// too). A text beyond either is refused as soon as the reader gets there. A settings file may
// also refuse a key its outermost object gives twice (the document would keep only one of them).
struct JsonLimits {
    std::size_t depth = SIZE_MAX;
    std::size_t values = SIZE_MAX;
    bool root_keys_once = false;
};

// The document of a JSON text (RFC 8259), none when the text is not one. It takes what
// nlohmann::json::parse takes, to the same value (a UTF-8 byte-order mark at the start is skipped;
// of a key given twice the last value stays), except that a zero byte is refused wherever it
// stands, where the generic reader takes it as the end of the text. A text it takes is
// well-formed UTF-8. On a refusal every string already read is wiped before it is freed, as
// arguments may hold secrets.
std::optional<nlohmann::json> read_json(std::string_view text);

// The same within `limits`.
std::optional<nlohmann::json> read_json(std::string_view text, const JsonLimits& limits);

// The same into a document that wipes all it holds.
std::optional<SecretJson> read_secret_json(std::string_view text, const JsonLimits& limits);

// Overwrites every text inside a document (not the keys), so that arguments such as passwords do
// not outlive the call in freed memory.
void wipe_texts(nlohmann::json& document) noexcept;
// The same for a document that keeps its members in order (a reply that may hold a plaintext).
void wipe_texts(nlohmann::ordered_json& document) noexcept;

}  // namespace velmir::json_read
