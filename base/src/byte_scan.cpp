#include "base/byte_scan.hpp"

#include <cstdint>
#include <cstring>

namespace velmir {
namespace {

// Portable vector extensions (gcc and clang): plain SSE2 on x86-64, NEON elsewhere.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Mask16 = signed char __attribute__((vector_size(16)));

constexpr std::size_t kLaneCount = 16;

Bytes16 load(const char* at) noexcept {
    Bytes16 bytes;
    std::memcpy(&bytes, at, kLaneCount);
    return bytes;
}

Bytes16 splat(unsigned char value) noexcept {
    Bytes16 bytes;
    std::memset(&bytes, value, kLaneCount);
    return bytes;
}

bool any(Mask16 mask) noexcept {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Bytes that lie outside the range [low, low + span) (wrapping subtraction, unsigned compare).
Mask16 outside(Bytes16 bytes, unsigned char low, unsigned char span) noexcept {
    return (bytes - splat(low)) >= splat(span);
}

Mask16 not_printable(Bytes16 bytes) noexcept {
    return outside(bytes, 0x21, 0x7E - 0x21 + 1);
}

Mask16 not_base64url(Bytes16 bytes) noexcept {
    const Mask16 letter = ~outside(bytes | splat(0x20), 'a', 26);
    const Mask16 digit = ~outside(bytes, '0', 10);
    const Mask16 mark = (bytes == splat('-')) | (bytes == splat('_'));
    return ~(letter | digit | mark);
}

Mask16 string_stop(Bytes16 bytes) noexcept {
    // Bytes of 0x80 and above or below 0x20 are both "outside [0x20, 0x80)".
    return outside(bytes, 0x20, 0x60) | (bytes == splat('"')) | (bytes == splat('\\'));
}

Mask16 escape_byte(Bytes16 bytes) noexcept {
    return (bytes < splat(0x20)) | (bytes == splat('"')) | (bytes == splat('\\'));
}

bool is_escape_byte(unsigned char byte) noexcept {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

bool is_base64url_byte(unsigned char byte) noexcept {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
}

bool is_string_stop(unsigned char byte) noexcept {
    return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\';
}

template <class VectorTest, class ByteTest>
const char* find_first(const char* from, const char* end, VectorTest vector_hits,
                       ByteTest byte_hits) noexcept {
    const char* at = from;
    for (; end - at >= static_cast<std::ptrdiff_t>(kLaneCount); at += kLaneCount) {
        if (any(vector_hits(load(at)))) {
            break;
        }
    }
    for (; at != end; ++at) {
        if (byte_hits(static_cast<unsigned char>(*at))) {
            return at;
        }
    }
    return end;
}

template <class VectorTest, class ByteTest>
bool all_pass(std::string_view text, VectorTest vector_fails, ByteTest byte_passes) noexcept {
    const char* const end = text.data() + text.size();
    return find_first(text.data(), end, vector_fails,
                      [&](unsigned char byte) { return !byte_passes(byte); }) == end;
}

}  // namespace

const char* find_string_stop(const char* from, const char* end) noexcept {
    return find_first(from, end, string_stop, is_string_stop);
}

const char* find_escape_byte(const char* from, const char* end) noexcept {
    return find_first(from, end, escape_byte, is_escape_byte);
}

bool all_printable(std::string_view text) noexcept {
    return all_pass(text, not_printable,
                    [](unsigned char byte) { return byte >= 0x21 && byte <= 0x7E; });
}

bool all_base64url(std::string_view text) noexcept {
    return all_pass(text, not_base64url, is_base64url_byte);
}

}  // namespace velmir
