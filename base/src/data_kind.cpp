/*
 * Checks that a text has the form type/subtype, with both parts in lower case and no parameters
 * after them.
 */
#include "base/data_kind.hpp"

#include <cstddef>

namespace velmir {
namespace {

constexpr std::size_t kMaxMediaTypePart = 63;

bool is_media_first(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_media_other(char c) noexcept {
    if (is_media_first(c)) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '^':
        case '_':
        case '.':
        case '+':
        case '-':
            return true;
        default:
            return false;
    }
}

// A type or subtype: 1 to 63 characters, a first character and then other characters.
bool is_media_part(std::string_view part) noexcept {
    // The empty test must come before front(), which is undefined on an empty view.
    if (part.empty() || part.size() > kMaxMediaTypePart || !is_media_first(part.front())) {
        return false;
    }
    for (char c : part.substr(1)) {
        if (!is_media_other(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_valid_mime_type(std::string_view text) noexcept {
    const std::size_t slash = text.find('/');
    // The split is at the first slash; a second one lands in the subtype, where it is not allowed,
    // so "a/b/c" fails. So does "text/html;q=1", at the ';'. A text without a slash fails before
    // any part is cut.
    return slash != std::string_view::npos && is_media_part(text.substr(0, slash)) &&
           is_media_part(text.substr(slash + 1));
}

}  // namespace velmir
