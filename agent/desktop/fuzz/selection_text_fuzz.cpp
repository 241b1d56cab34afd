// Text that other programs hand over (a selection's first characters, a program's file name or
// desktop entry name) through the rules that judge it: never a crash, and every name made is
// well-formed, short and free of control characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/settings_file.hpp"
#include "base/utf8.hpp"
#include "desktop/program_names.hpp"
#include "desktop/selection_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir;
    using namespace velmir::desktop;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)selection_mode_of(text);
    if (const auto name = normalize_program_name(text)) {
        if (name->empty() || name->size() > 80 || !is_valid_utf8(*name)) std::abort();
    }
    if (const auto shown = clean_display_name(text)) {
        if (shown->empty() || !is_valid_utf8(*shown)) std::abort();
        std::size_t characters = 0;
        for (std::size_t at = 0; at < shown->size();) {
            const std::size_t length = utf8_sequence_at(std::string_view(*shown).substr(at)).length;
            if (is_control_character(code_point_of(std::string_view(*shown).substr(at, length)))) {
                std::abort();
            }
            at += length;
            ++characters;
        }
        if (characters > 40) std::abort();
    }
    return 0;
}
