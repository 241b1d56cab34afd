/*
 * Finds the first byte of a text that falls in a given class, or checks that a text holds no such
 * byte. A search runs in up to three stages: 64-byte AVX2 steps, then 16-byte vector steps, then
 * single bytes, each going on from the pointer where the one before stopped. Each class is
 * therefore written as a wide test, a 16-byte test and a byte test. The three must agree, or the
 * answer would depend on where in the text a byte lies.
 */
#include "base/byte_scan.hpp"

#include <cstdint>
#include <cstring>

#include "cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmir {
namespace {

// Portable vector extensions (gcc and clang): plain SSE2 on x86-64, NEON elsewhere.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Mask16 = signed char __attribute__((vector_size(16)));

constexpr std::size_t kLaneCount = 16;

// Reads exactly 16 bytes, so the caller must have that many left. The memcpy lets `at` have any
// alignment.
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

// A vector compare makes each lane all ones or all zeros, so one hit in any lane leaves a bit in
// one of the halves.
bool any(Mask16 mask) noexcept {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Bytes that lie outside the range [low, low + span) (wrapping subtraction, unsigned compare).
Mask16 outside(Bytes16 bytes, unsigned char low, unsigned char span) noexcept {
    // With low '0' (0x30) and span 10, '5' gives 5 and is inside, while '/' (0x2F) wraps round to
    // 0xFF and is outside. One compare thus checks both ends.
    return (bytes - splat(low)) >= splat(span);
}

Mask16 not_printable(Bytes16 bytes) noexcept {
    return outside(bytes, 0x21, 0x7E - 0x21 + 1);
}

Mask16 not_base64url(Bytes16 bytes) noexcept {
    // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range covers both cases. The
    // neighbours stay out: '@' becomes 0x60 and '[' becomes 0x7B, just past either end.
    const Mask16 letter = ~outside(bytes | splat(0x20), 'a', 26);
    const Mask16 digit = ~outside(bytes, '0', 10);
    const Mask16 mark = (bytes == splat('-')) | (bytes == splat('_'));
    return ~(letter | digit | mark);
}

Mask16 string_stop(Bytes16 bytes) noexcept {
    // Bytes of 0x80 and above or below 0x20 are both "outside [0x20, 0x80)".
    return outside(bytes, 0x20, 0x60) | (bytes == splat('"')) | (bytes == splat('\\'));
}

// Unlike string_stop, this lets bytes of 0x80 and above pass; the lanes are unsigned, so those
// bytes do not count as below 0x20.
Mask16 escape_byte(Bytes16 bytes) noexcept {
    return (bytes < splat(0x20)) | (bytes == splat('"')) | (bytes == splat('\\'));
}

bool is_escape_byte(unsigned char byte) noexcept {
    return json_escapes(byte);
}

bool is_base64url_byte(unsigned char byte) noexcept {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
}

bool is_string_stop(unsigned char byte) noexcept {
    return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\';
}

// The same tests 32 bytes at a time where the processor has AVX2 (signed compares: a byte of 0x80
// and above is below every ASCII bound).
enum class WideTest : std::uint8_t { StringStop, EscapeByte, NotPrintable, NotBase64url };

#if defined(__x86_64__)
// Lets single functions use AVX2 while the rest is built for plain x86-64. They may run only after
// has_avx2() has said yes, as skip_wide sees to.
#define VELMIR_AVX2 __attribute__((target("avx2")))

VELMIR_AVX2 __m256i equal_to(__m256i bytes, char value) noexcept {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(value));
}

VELMIR_AVX2 __m256i below(__m256i bytes, char bound) noexcept {
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(bound), bytes);
}

// Gives 0xFF in each byte at which the scan must stop and 0 elsewhere. The test is chosen at
// compile time, so the loop in wide_find carries no branch for it.
template <WideTest kTest>
VELMIR_AVX2 __attribute__((always_inline)) inline __m256i wide_hits(__m256i bytes) noexcept {
    if constexpr (kTest == WideTest::StringStop) {
        // The signed compare takes control bytes and bytes of 0x80 and above at once: 0xC3 reads
        // as -61, which is below 0x20.
        return _mm256_or_si256(below(bytes, 0x20),
                               _mm256_or_si256(equal_to(bytes, '"'), equal_to(bytes, '\\')));
    } else if constexpr (kTest == WideTest::EscapeByte) {
        // Here bytes of 0x80 and above must pass, so the signed compare will not do. The unsigned
        // minimum equals the byte only up to 0x1F: 0x0A stays 0x0A and hits, 0xC3 becomes 0x1F and
        // does not.
        const __m256i control =
            _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1F)), bytes);
        return _mm256_or_si256(control,
                               _mm256_or_si256(equal_to(bytes, '"'), equal_to(bytes, '\\')));
    } else if constexpr (kTest == WideTest::NotPrintable) {
        return _mm256_or_si256(below(bytes, 0x21), equal_to(bytes, 0x7F));
    } else {
        const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
        // andnot inverts its first operand, so this reads "not below 'a', and below 'z' + 1".
        const __m256i letter = _mm256_andnot_si256(below(folded, 'a'), below(folded, 'z' + 1));
        const __m256i digit = _mm256_andnot_si256(below(bytes, '0'), below(bytes, '9' + 1));
        const __m256i mark = _mm256_or_si256(equal_to(bytes, '-'), equal_to(bytes, '_'));
        const __m256i passes = _mm256_or_si256(_mm256_or_si256(letter, digit), mark);
        // The class was built from the bytes that pass; flipping each bit turns it into the bytes
        // that fail, which is what a hit means.
        return _mm256_xor_si256(passes, _mm256_set1_epi8(-1));
    }
}

// The first hit at or after `from` in whole 64-byte steps (`hit` set), or where the steps ended.
template <WideTest kTest>
VELMIR_AVX2 const char* wide_find(const char* from, const char* end, bool& hit) noexcept {
    const char* at = from;
    for (; end - at >= 64; at += 64) {
        const __m256i first =
            wide_hits<kTest>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
        const __m256i second =
            wide_hits<kTest>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)));
        const __m256i either = _mm256_or_si256(first, second);
        // Most of the work on a long text without hits ends here, with one test for 64 bytes. Past
        // this line at least one mask bit is set, which __builtin_ctzll needs, as its result for 0
        // is undefined.
        if (_mm256_testz_si256(either, either) != 0) continue;
        // Without the cast to unsigned, a hit in byte 31 would make the mask negative, and
        // widening it would fill the upper half with false hits.
        const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(first));
        const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(second));
        hit = true;
        // Bit i stands for byte at + i: a first hit in byte 3 of the second vector is bit 35, so
        // the result is at + 35.
        return at + __builtin_ctzll((std::uint64_t{high} << 32) | low);
    }
    return at;
}
#undef VELMIR_AVX2
#endif

// Where the wide steps stopped: at the hit they found (`hit` set), or where the sixteen-byte path
// goes on. Without AVX2, `from` itself.
template <WideTest kTest>
const char* skip_wide(const char* from, const char* end, bool& hit) noexcept {
#if defined(__x86_64__)
    // `hit` is only ever set to true here, so the caller must pass it in as false.
    if (detail::has_avx2()) return wide_find<kTest>(from, end, hit);
#else
    static_cast<void>(end);
    static_cast<void>(hit);
#endif
    return from;
}

// The vector loop finds only the block that holds a hit and leaves `at` at its start; the byte
// loop then finds the exact place. It also covers a tail of under 16 bytes. With 40 bytes and a
// hit at 37, two blocks are skipped and the byte loop walks from 32 to 37. An empty range gives
// `end`.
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

// find_first looks for failures, so the byte test is inverted, and the text passes when the search
// reaches its end. An empty text passes.
template <class VectorTest, class ByteTest>
bool all_pass(std::string_view text, VectorTest vector_fails, ByteTest byte_passes) noexcept {
    const char* const end = text.data() + text.size();
    return find_first(text.data(), end, vector_fails,
                      [&](unsigned char byte) { return !byte_passes(byte); }) == end;
}

}  // namespace

const char* find_string_stop(const char* from, const char* end) noexcept {
    bool hit = false;
    const char* at = skip_wide<WideTest::StringStop>(from, end, hit);
    // Without a hit, `at` is only the place to go on from, not an answer. `end` comes back when no
    // byte stops the scan.
    return hit ? at : find_first(at, end, string_stop, is_string_stop);
}

const char* find_escape_byte(const char* from, const char* end) noexcept {
    bool hit = false;
    const char* at = skip_wide<WideTest::EscapeByte>(from, end, hit);
    return hit ? at : find_first(at, end, escape_byte, is_escape_byte);
}

bool all_printable(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    bool hit = false;
    const char* at = skip_wide<WideTest::NotPrintable>(text.data(), end, hit);
    // A wide hit is already a failing byte, so the rest of the text need not be read.
    return !hit && all_pass(std::string_view(at, static_cast<std::size_t>(end - at)), not_printable,
                            [](unsigned char byte) { return byte >= 0x21 && byte <= 0x7E; });
}

bool all_base64url(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    bool hit = false;
    const char* at = skip_wide<WideTest::NotBase64url>(text.data(), end, hit);
    return !hit && all_pass(std::string_view(at, static_cast<std::size_t>(end - at)), not_base64url,
                            is_base64url_byte);
}

}  // namespace velmir
