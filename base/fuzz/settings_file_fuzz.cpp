// Any bytes either read as settings lines that obey the line rules, or fail with a line number
// inside the text.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/settings_file.hpp"
#include "base/utf8.hpp"

namespace {
// The keys the parser is told to accept; a line returned with any other key is a failure.
constexpr std::array<std::string_view, 3> kKeys = {"VELMIR_A", "VELMIR_B", "K"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = velmir::parse_settings_text(text, kKeys);
    // One more than the newlines, since the text after the last one counts as a line: "a\nb" has
    // two, and empty text has one.
    const auto line_count =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (!lines) {
        if (lines.error().line > line_count) std::abort();
        return 0;
    }
    std::size_t previous = 0;
    for (const auto& line : *lines) {
        // Starting from 0, this demands line numbers of at least 1 that strictly increase, so no
        // line is reported twice.
        if (line.line <= previous || line.line > line_count) std::abort();
        if (std::find(kKeys.begin(), kKeys.end(), line.key) == kKeys.end()) std::abort();
        if (!velmir::is_valid_utf8(line.value)) std::abort();
        if (line.value.find_first_of("\r\n\t") != std::string_view::npos) std::abort();
        previous = line.line;
    }
    return 0;
}
