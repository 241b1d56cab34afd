#pragma once
// What a page posts to the native side: a command call sealed by the isolation frame, or the names
// of the files it was dropped. Read and opened here, apart from the toolkit, so that the opener
// can be fuzzed and tested on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell_fw/command.hpp"

namespace velmir::shellfw {

// A text up to this size: a megabyte of text to encrypt, escaped and sealed, fits well.
inline constexpr std::size_t kMaxPageMessage = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxCommandName = 128;
inline constexpr std::size_t kMaxDropNames = 4096;

struct SealedCall {
    std::string command;
    nlohmann::json args;  // an object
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

using PageMessage = std::variant<SealedCall, DropPost>;

Result<PageMessage, PageMessageError> read_page_message(std::string_view text,
                                                        const IsolationKey& key,
                                                        std::string_view key_text);

// Overwrites every text inside a document, so that arguments such as passwords do not outlive
// the call in freed memory.
void wipe_texts(nlohmann::json& document) noexcept;

}  // namespace velmir::shellfw
