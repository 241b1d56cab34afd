/*
 * Turns the host's computer name into a device name the gateway accepts, or into none. The text is
 * proved to be valid UTF-8 first, because the character walk shared by trimming and cutting steps
 * by the sequence lengths it finds. One walk over the trimmed text then drops control characters
 * and stops at the length limit, and the result is trimmed again and checked.
 */
#include "device/device_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>

#include "api-client/gateway_text.hpp"
#include "base/settings_file.hpp"
#include "base/utf8.hpp"
#include "device/utf8_text.hpp"

namespace velmir::engine {
namespace {

constexpr std::size_t kMaxNameUnits = 100;

// Each character of valid UTF-8 text with its code point.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8_sequence_at(text.substr(at)).length;
        const std::string_view sequence = text.substr(at, length);
        if (!visit(sequence, code_point_of(sequence))) {
            return;
        }
        at += length;
    }
}

std::string_view trim(std::string_view text) {
    std::size_t first = text.size();
    std::size_t end = 0;
    std::size_t at = 0;
    for_each_character(text, [&](std::string_view sequence, char32_t c) {
        if (!is_unicode_white_space(c)) {
            first = std::min(first, at);
            end = at + sequence.size();
        }
        at += sequence.size();
        return true;
    });
    // Text with nothing but white space leaves first at the size and end at 0, so the result is
    // empty.
    return first < end ? text.substr(first, end - first) : std::string_view{};
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::optional<std::string> device_name_from(std::string_view computer_name) {
    if (!is_valid_utf8(computer_name)) {
        return std::nullopt;
    }
    std::string kept;
    std::size_t units = 0;
    for_each_character(trim(computer_name), [&](std::string_view sequence, char32_t c) {
        if (is_control(c)) {
            return true;
        }
        // A code point from U+10000 takes a surrogate pair: with 99 units kept it would make 101,
        // so the walk ends before it and no pair is split.
        const std::size_t width = c < 0x10000 ? 1 : 2;
        if (units + width > kMaxNameUnits) {
            return false;
        }
        units += width;
        kept.append(sequence);
        return true;
    });
    // Dropping a control character or cutting can bring white space to an end: U+0001, a space and
    // "a" leave " a", which becomes "a".
    std::string name(trim(kept));
    if (!api_client::is_valid_device_name(name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> default_device_name() {
    std::array<char, HOST_NAME_MAX + 1> host{};
    if (gethostname(host.data(), host.size()) != 0) {
        return std::nullopt;
    }
    host.back() = '\0';  // a name cut to the buffer is not terminated
    return device_name_from(host.data());
}

}  // namespace velmir::engine
