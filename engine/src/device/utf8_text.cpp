/*
 * Finds the last word in one forward pass over the UTF-8 sequences, remembering where the latest
 * word began and where it ended.
 */
#include "device/utf8_text.hpp"

#include "base/settings_file.hpp"
#include "base/utf8.hpp"

namespace velmir::engine {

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
        // A space leaves word_end alone: "ab cd " ends with start 3 and end 5, giving "cd".
        if (!space) word_end = at + sequence.length;
        in_word = !space;
        at += sequence.length;
    }
    return utf8.substr(word_start, word_end - word_start);
}

}  // namespace velmir::engine
