// Any bytes either read as UUID text that writes back as the same text (in lowercase when read in
// either case), or fail with the fault they hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace {

// Aborts in every build, unlike assert, so the fuzzer sees a broken rule as a crash.
void require(bool holds) {
    if (!holds) std::abort();
}

bool has_capital_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmir::HexCase;
    using velmir::UuidTextError;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lower = velmir::parse_uuid(text);
    const auto either = velmir::parse_uuid(text, HexCase::either);
    // The length is judged before the content: both readings must give this fault whatever the
    // bytes are.
    if (size != velmir::kUuidTextLength) {
        require(lower == UuidTextError::wrong_length && either == UuidTextError::wrong_length);
        return 0;
    }
    // Whatever the strict reading takes, the lenient one must take too, with the same value.
    if (lower) {
        require(lower->text() == text);
        require(either && *either == *lower);
        return 0;
    }
    // Only the lenient reading took the text, so a capital digit must be the cause. "AB" folds to
    // "ab", and the folded text must then pass the strict reading with an equal value.
    if (either) {
        std::string folded(text);
        std::transform(folded.begin(), folded.end(), folded.begin(),
                       [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
        require(either->text() == folded);
        require(has_capital_digit(text) && lower == UuidTextError::not_hex_digit);
        const auto refolded = velmir::parse_uuid(folded);
        require(refolded && *refolded == *either);
        return 0;
    }
    // Both readings refused a text of the right length, so the fault must lie in its characters.
    require(lower.error() != UuidTextError::wrong_length);
    return 0;
}
