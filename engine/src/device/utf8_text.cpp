#include "device/utf8_text.hpp"

#include "base/settings_file.hpp"
#include "base/utf8.hpp"

namespace velmir::engine {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

char32_t code_point_of(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence.front());
    if (sequence.size() == 1) return lead;
    char32_t code_point = lead & (0xFF >> (sequence.size() + 1));
    for (const char next : sequence.substr(1)) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(next) & 0x3F);
    }
    return code_point;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes.substr(at));
        out.append(sequence.well_formed ? bytes.substr(at, sequence.length) : kReplacement);
        at += sequence.length;
    }
    return out;
}

std::string_view last_word(std::string_view utf8) {
    std::size_t word_start = 0;
    std::size_t word_end = 0;
    bool in_word = false;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(utf8.substr(at));
        const bool space = sequence.well_formed &&
                           is_unicode_white_space(code_point_of(utf8.substr(at, sequence.length)));
        if (!space && !in_word) word_start = at;
        if (!space) word_end = at + sequence.length;
        in_word = !space;
        at += sequence.length;
    }
    return utf8.substr(word_start, word_end - word_start);
}

}  // namespace velmir::engine
