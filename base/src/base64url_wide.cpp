#include "base64url_wide.hpp"

#include "cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmir::detail {

#if defined(__x86_64__)
namespace {

// Each 128-bit lane holds 12 input bytes: spread them to four 6-bit indices per 3 bytes (one
// index a byte), then turn each index into its character by adding the offset of its range.
__attribute__((target("avx2"))) __m256i encode_step(__m256i in) noexcept {
    const __m256i spread = _mm256_shuffle_epi8(
        in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5,
                             4, 7, 6, 8, 7, 10, 9, 11, 10));
    // Bits 23-18 and 11-6 of each 24 bits (first and third index), then 17-12 and 5-0.
    const __m256i first_third = _mm256_mulhi_epu16(
        _mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i second_fourth = _mm256_mullo_epi16(
        _mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i indices = _mm256_or_si256(first_third, second_fourth);
    // Range of each index: 0 for 26-51, 1-10 for the digits, 11 '-', 12 '_', 13 for 0-25.
    __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i offsets =
        _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '-' - 62, '_' - 63, 'A', 0, 0,
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '-' - 62, '_' - 63, 'A', 0, 0);
    return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range));
}

__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* in, std::size_t n,
                                                        char* out) noexcept {
    std::size_t done = 0;
    // Each step reads 16 bytes at two places 12 apart, so 28 bytes must be there for its 24.
    for (; n - done >= 28; done += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
        const __m256i text = encode_step(_mm256_set_m128i(high, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return done;
}

// The strict test and the values of 32 characters. A character is split into its high and low
// half; each high half of the alphabet is a class (one bit), and a low half lists the classes it
// is not valid in. Classes 2 to 7 are '-', digits, A-O, P-Z and '_', a-o, p-z; bit 6 is every
// other high half, which no low half makes valid.
__attribute__((target("avx2"))) bool decode_step(__m256i text, __m256i& values) noexcept {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    const __m256i high_class =
        _mm256_setr_epi8(64, 64, 1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 1, 2,
                         4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64, 64);
    // Low half 0: only '-' (1), A-O (4) and a-o (16) refuse it; 1-9: '-'; A: '-', digits; B-C
    // and E: '-', digits, P-Z, p-z; D: digits, P-Z, p-z; F: '-', digits, p-z.
    const __m256i refused_in = _mm256_setr_epi8(
        64 | 1 | 4 | 16, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1,
        64 | 1 | 2, 64 | 1 | 2 | 8 | 32, 64 | 1 | 2 | 8 | 32, 64 | 2 | 8 | 32, 64 | 1 | 2 | 8 | 32,
        64 | 1 | 2 | 32, 64 | 1 | 4 | 16, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1, 64 | 1,
        64 | 1, 64 | 1, 64 | 1 | 2, 64 | 1 | 2 | 8 | 32, 64 | 1 | 2 | 8 | 32, 64 | 2 | 8 | 32,
        64 | 1 | 2 | 8 | 32, 64 | 1 | 2 | 32);
    const __m256i classes = _mm256_shuffle_epi8(high_class, high);
    const __m256i refusals = _mm256_shuffle_epi8(refused_in, low);
    if (_mm256_testz_si256(classes, refusals) == 0) return false;
    // Value = character + offset of its high half; '_' shares 5 with P-Z and takes 33 more.
    const __m256i offsets = _mm256_setr_epi8(
        0, 0, 62 - '-', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        62 - '-', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i underscore =
        _mm256_and_si256(_mm256_cmpeq_epi8(text, _mm256_set1_epi8('_')), _mm256_set1_epi8(33));
    values = _mm256_add_epi8(text, _mm256_add_epi8(_mm256_shuffle_epi8(offsets, high), underscore));
    return true;
}

__attribute__((target("avx2"))) std::size_t decode_avx2(const char* in, std::size_t n,
                                                        std::uint8_t* out) noexcept {
    std::size_t done = 0;
    for (; n - done >= 32; done += 32, out += 24) {
        __m256i values;
        if (!decode_step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done)), values)) {
            break;
        }
        // Four 6-bit values to 24 bits (first value highest), then the 3 bytes of each in order,
        // 12 at the start of each lane, then the two lanes' 12 side by side.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i ordered = _mm256_shuffle_epi8(
            groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                     0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        const __m256i packed =
            _mm256_permutevar8x32_epi32(ordered, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        // Exactly 24 bytes: the output may end right after them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
    }
    return done;
}

}  // namespace

std::size_t base64url_encode_wide(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    return has_avx2() ? encode_avx2(in, n, out) : 0;
}

std::size_t base64url_decode_wide(const char* in, std::size_t n, std::uint8_t* out) noexcept {
    return has_avx2() ? decode_avx2(in, n, out) : 0;
}

#else

std::size_t base64url_encode_wide(const std::uint8_t*, std::size_t, char*) noexcept {
    return 0;
}

std::size_t base64url_decode_wide(const char*, std::size_t, std::uint8_t*) noexcept {
    return 0;
}

#endif

}  // namespace velmir::detail
