/*
 * Validates and decodes UTF-8 one sequence at a time. utf8_sequence_at judges the bytes and gives
 * their length, while code_point_of only gathers bits and so needs a sequence already judged well
 * formed. Both read the first byte, so neither takes an empty view.
 */
#include "base/utf8.hpp"

namespace velmir {

Utf8Sequence utf8_sequence_at(std::string_view text) noexcept {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead < 0x80) {
        return {1, true};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED,
        // and values above 10FFFF after F4.
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            return {i, false};
        }
        const auto next = static_cast<unsigned char>(text[i]);
        if (next < (i == 1 ? second_low : 0x80) || next > (i == 1 ? second_high : 0xBF)) {
            // The length covers the bytes that fitted before the fault: E2 82 41 gives 2.
            return {i, false};
        }
    }
    return {length, true};
}

char32_t code_point_of(std::string_view sequence) noexcept {
    const auto lead = static_cast<unsigned char>(sequence.front());
    if (sequence.size() == 1) return lead;
    // For E2 82 AC the mask is 0xFF >> 4, which leaves 2; six bits from each later byte then make
    // 0x82 and 0x20AC.
    char32_t code_point = lead & (0xFF >> (sequence.size() + 1));
    for (const char next : sequence.substr(1)) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(next) & 0x3F);
    }
    return code_point;
}

bool is_valid_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence_at(text);
        if (!sequence.well_formed) {
            return false;
        }
        text.remove_prefix(sequence.length);
    }
    return true;
}

}  // namespace velmir
